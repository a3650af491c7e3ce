// The simple downloader's plain logic: the handed text to a request, the headers sent again, the
// redirect rules, the file name, the resume decision, rates and ffmpeg's progress lines.
#include <gtest/gtest.h>

#include "tools/Dorrinel/ffmpeg_progress.h"
#include "tools/Dorrinel/names.h"
#include "tools/Dorrinel/rate.h"
#include "tools/Dorrinel/request.h"
#include "tools/Dorrinel/resume.h"

namespace dorrinel {
namespace {

using namespace std::string_literals;

// The 12 bytes of a TCP timestamp option as Quelvar's payload text holds them: kind 1, 1, 8, 10,
// two 4-byte stamps, each zero byte written as the NUL marker. The last byte is a GBK lead byte, which
// a GBK reader would pair with the 'G' that follows.
const std::string kTimestampOption = "\x01\x01\x08\x0A\x12\x34\xA5\xFE\x56\xA5\xFE\xA5\xFE\x01\x81"s;

TEST(NulMarkersTest, MarkersBecomeZeroBytesReadFromTheFirstByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\xA5\xFE" "b", "a\0b"s},
      {"\xA5\xA5\xFE", "\xA5\0"s},
      {"\xA5\xFE\xA5\xFE", "\0\0"s},
      {"end\xA5", "end\xA5"},
      {"\xFE\xA5", "\xFE\xA5"},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(NulMarkersToZeros(text), bytes);
}

TEST(HandedTextTest, CapturedRequestFoundWhereverItsRequestLineStarts) {
  const std::string request =
      "GET /media/%E6%AD%8C.mp3?sid=7 HTTP/1.1\r\n"
      "Host: CDN.example:8080\r\n"
      "Connection: keep-alive\r\n"
      "User-Agent: \xB2\xE2\xCA\xD4\r\n"  // GBK bytes pass unchanged
      "Range: bytes=1000-\r\n"
      "If-None-Match: \"abc\"\r\n"
      "if-modified-since: Sat, 01 Jan 2000 00:00:00 GMT\r\n"
      "accept-encoding: gzip\r\n"
      "TE: trailers\r\n"
      "Cookie: a=b\r\n"
      "Authorization: Basic dTpw\r\n"
      "Referer: http://page.example/\r\n"
      "X-Zero: a\xA5\xFE" "b\r\n"  // a zero byte: not sent
      " folded continuation\r\n"
      "Bad Name: x\r\n"
      "\r\n";
  const std::vector<Header> kept = {{"User-Agent", "\xB2\xE2\xCA\xD4"},
                                    {"Cookie", "a=b"},
                                    {"Authorization", "Basic dTpw"},
                                    {"Referer", "http://page.example/"}};
  for (const std::string& prefix : {""s, kTimestampOption, "GET junk\r\n"s, "\r\n\r\nPOST"s}) {
    SCOPED_TRACE(prefix);
    const DownloadRequest r = ParseHandedText(prefix + request);
    ASSERT_EQ(r.error, ParseError::kNone);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.Url(), "http://cdn.example:8080/media/%E6%AD%8C.mp3?sid=7");
    EXPECT_EQ(r.headers, kept);
    EXPECT_FALSE(r.stream);
  }
}

TEST(HandedTextTest, PostKeepsItsBodyAndACutHeaderBlockStillCounts) {
  const DownloadRequest post = ParseHandedText("POST /get.php HTTP/1.1\nHost: h\nContent-Length: 7\n\nid=1\xA5\xFE" "2x");
  ASSERT_EQ(post.error, ParseError::kNone);
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.body, "id=1\0" "2x"s);
  EXPECT_TRUE(post.headers.empty());  // Content-Length is Qt's to set

  const DownloadRequest cut = ParseHandedText("GET /a.txt HTTP/1.0\r\nHost: h\r\nAccept: */*");
  ASSERT_EQ(cut.error, ParseError::kNone);
  EXPECT_EQ(cut.headers, (std::vector<Header>{{"Accept", "*/*"}}));
  EXPECT_EQ(cut.body, "");
}

TEST(HandedTextTest, HostsPortsAddressesAndRefusals) {
  struct Case {
    std::string text;
    ParseError error;
    std::string url;
    bool stream = false;
  };
  const Case cases[] = {
      // The request line's full address wins over the Host header.
      {"GET http://files.example/song.mp3 HTTP/1.1\r\nHost: other.example\r\n\r\n", ParseError::kNone,
       "http://files.example/song.mp3"},
      {"GET HTTPS://u:p@files.example:8443 HTTP/1.1\r\n\r\n", ParseError::kNone, "https://files.example:8443/"},
      {"GET / HTTP/1.1\r\nHost: [::1]:8081\r\n\r\n", ParseError::kNone, "http://[::1]:8081/"},
      {"GET /a b HTTP/1.1\r\nHost: h\r\n\r\nGET /c HTTP/1.1\r\nHost: h2\r\n\r\n", ParseError::kNone, "http://h2/c"},
      {"GET /\xD6\xD0 \"x\"<>^`{|}\\%zz%41 HTTP/1.1\r\nHost: h\r\n\r\n", ParseError::kNotRequest, ""},
      {"GET /\xD6\xD0\"<>^`{|}\\%zz%41 HTTP/1.1\r\nHost: h\r\n\r\n", ParseError::kNone,
       "http://h/%D6%D0%22%3C%3E%5E%60%7B%7C%7D%5C%25zz%41"},
      {"GET / HTTP/1.1\r\nHost: a:0\r\n\r\n", ParseError::kBadHost, ""},
      {"GET / HTTP/1.1\r\nHost: a:65536\r\n\r\n", ParseError::kBadHost, ""},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", ParseError::kBadHost, ""},
      {"GET / HTTP/1.1\r\nHost: evil.example/x\r\n\r\n", ParseError::kBadHost, ""},
      {"GET / HTTP/1.1\r\nHost: user@evil.example\r\n\r\n", ParseError::kBadHost, ""},
      {"GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", ParseError::kNoHost, ""},
      {"GET / HTTP/1.1\r\nHost:\r\n\r\n", ParseError::kNoHost, ""},
      {"get / HTTP/1.1\r\nHost: h\r\n\r\n", ParseError::kNotRequest, ""},
      {"GET /a\xA5\xFE" "b HTTP/1.1\r\nHost: h\r\n\r\n", ParseError::kNotRequest, ""},  // a zero byte in the line
      {"HEAD / HTTP/1.1\r\nHost: h\r\n\r\n", ParseError::kNotRequest, ""},
      {"GET /only-two-parts\r\nHost: h\r\n\r\n", ParseError::kNotRequest, ""},
      {"\xA5\xFE garbage", ParseError::kNotRequest, ""},
      {" \r\n\t", ParseError::kEmpty, ""},
      // Plain addresses: a GET of that address.
      {"  http://Host.example/dir/a%20b.zip#frag\r\n", ParseError::kNone, "http://host.example/dir/a%20b.zip"},
      {"http://h.example/\xB8\xE8 \xC7\xFA.mp3?q=1", ParseError::kNone, "http://h.example/%B8%E8%20%C7%FA.mp3?q=1"},
      {"https://u:p%40@h.example", ParseError::kNone, "https://u:p%40@h.example/"},
      {"http://h.example\\..\\x", ParseError::kNone, "http://h.example/%5C..%5Cx"},
      {"rtsp://cam.example:554/live/ch1", ParseError::kNone, "rtsp://cam.example:554/live/ch1", true},
      {"mms://media.example/radio", ParseError::kNone, "mms://media.example/radio", true},
      {"http://tv.example/hls/index.M3U8?token=1", ParseError::kNone, "http://tv.example/hls/index.M3U8?token=1", true},
      {"https://tv.example/dash/manifest.mpd", ParseError::kNone, "https://tv.example/dash/manifest.mpd", true},
      {"GET http://tv.example/a.m3u8 HTTP/1.1\r\n\r\n", ParseError::kNone, "http://tv.example/a.m3u8", true},
      {"ftp://h.example/a.zip", ParseError::kUnsupportedScheme, ""},
      {"file:///etc/passwd", ParseError::kUnsupportedScheme, ""},
      {"http:///nohost", ParseError::kNoHost, ""},
      {"http://h.example/a\r\nsecond line", ParseError::kNotRequest, ""},
      {"just words", ParseError::kNotRequest, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const DownloadRequest r = ParseHandedText(c.text);
    EXPECT_EQ(r.error, c.error);
    if (c.error == ParseError::kNone) {
      EXPECT_EQ(r.Url(), c.url);
      EXPECT_EQ(r.stream, c.stream);
      EXPECT_EQ(r.method, "GET");
    }
  }
  EXPECT_EQ(ParseHandedText("https://u:p@h.example/x").DisplayUrl(), "https://h.example/x");
}

TEST(HandedTextTest, AHugeTextIsReadOnlyToItsBound) {
  const std::string huge = std::string(3 << 20, 'x') + "GET /late HTTP/1.1\r\nHost: h\r\n\r\n";
  EXPECT_EQ(ParseHandedText(huge).error, ParseError::kNotRequest);
  const std::string headers = "GET / HTTP/1.1\r\nHost: h\r\n" + [] {
    std::string s;
    for (int i = 0; i < 500; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
    return s;
  }();
  EXPECT_EQ(ParseHandedText(headers).headers.size(), 100u);
}

TEST(RedirectTest, MethodBodyAndOrigin) {
  struct Case {
    int status;
    std::string method;
    bool sameOrigin;
    int sofar;
    bool hasBody;
    RedirectStep::Outcome outcome;
    std::string next;
    bool keepBody;
  };
  using O = RedirectStep::Outcome;
  const Case cases[] = {
      {301, "GET", true, 0, false, O::kFollow, "GET", false},
      {302, "POST", true, 0, true, O::kFollow, "GET", false},
      {302, "POST", false, 0, true, O::kFollow, "GET", false},  // the body stays behind anyway
      {303, "POST", false, 0, true, O::kFollow, "GET", false},
      {307, "POST", true, 0, true, O::kFollow, "POST", true},
      {308, "POST", true, 9, true, O::kFollow, "POST", true},
      {307, "POST", false, 0, true, O::kBodyToAnotherOrigin, "POST", true},
      {308, "POST", false, 0, true, O::kBodyToAnotherOrigin, "POST", true},
      {307, "POST", false, 0, false, O::kFollow, "POST", true},  // nothing to carry away
      {307, "GET", false, 0, false, O::kFollow, "GET", true},
      {302, "GET", true, 10, false, O::kTooMany, "", false},
      {304, "GET", true, 0, false, O::kNotARedirect, "", false},
      {300, "GET", true, 0, false, O::kNotARedirect, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method + (c.sameOrigin ? " same" : " other"));
    const RedirectStep s = NextAfterRedirect(c.status, c.method, c.sameOrigin, c.sofar, c.hasBody);
    EXPECT_EQ(s.outcome, c.outcome);
    if (c.outcome == O::kTooMany || c.outcome == O::kNotARedirect) continue;
    EXPECT_EQ(s.method, c.next);
    EXPECT_EQ(s.keepBody, c.keepBody);
    EXPECT_EQ(s.anotherOrigin, !c.sameOrigin);
  }
}

TEST(RedirectTest, OriginsOfAddresses) {
  EXPECT_EQ(OriginOf("HTTP://User:pw@Example.COM/a?b#c"), (Origin{"http", "example.com", 80}));
  EXPECT_EQ(OriginOf("https://[2001:db8::1]:8443"), (Origin{"https", "2001:db8::1", 8443}));
  EXPECT_EQ(OriginOf("https://h:443/")->Text(), "https://h");
  EXPECT_EQ(OriginOf("http://[::1]:81/x")->Text(), "http://[::1]:81");
  for (const char* bad : {"ftp://h/", "//h/", "http:///x", "http://h:0/", "http://h:99999/", "http://a b/", "page.html"}) {
    EXPECT_EQ(OriginOf(bad), std::nullopt) << bad;
  }
}

// What another site is sent: the allow-list, and the Referer as a browser trims it.
TEST(RedirectTest, AnotherOriginGetsOnlyHarmlessHeaders) {
  const std::vector<Header> captured = {
      {"Cookie", "sid=1"},         {"Authorization", "Basic eDp5"}, {"X-Api-Key", "k"},
      {"X-CSRF-Token", "t"},       {"User-Agent", "UA"},            {"accept", "*/*"},
      {"Accept-Language", "zh-CN"}, {"Content-Type", "text/plain"}, {"Origin", "https://page.example"},
      {"Referer", "https://page.example/login?next=/x#top"},
  };
  const std::vector<Header> harmless = {{"User-Agent", "UA"}, {"accept", "*/*"}, {"Accept-Language", "zh-CN"}};
  const std::pair<std::optional<Origin>, std::optional<std::string>> cases[] = {
      {Origin{"https", "cdn.example", 443}, "https://page.example/"},               // only the page's origin
      {Origin{"https", "page.example", 8443}, "https://page.example/"},             // another port is another origin
      {Origin{"https", "page.example", 443}, "https://page.example/login?next=/x"},  // back home: whole
      {Origin{"http", "cdn.example", 80}, std::nullopt},                            // never from https to http
      {std::nullopt, std::nullopt},
  };
  for (const auto& [target, referer] : cases) {
    SCOPED_TRACE(target ? target->Text() : "no origin");
    std::vector<Header> expected = harmless;
    if (referer) expected.push_back({"Referer", *referer});
    EXPECT_EQ(HeadersForAnotherOrigin(captured, target), expected);
  }
  // An http page may be named to an http or https site; a Referer that is no address goes nowhere.
  EXPECT_EQ(HeadersForAnotherOrigin({{"Referer", "http://p:8080/a"}}, Origin{"https", "c", 443}),
            (std::vector<Header>{{"Referer", "http://p:8080/"}}));
  EXPECT_EQ(HeadersForAnotherOrigin({{"Referer", "about:blank"}}, Origin{"https", "c", 443}), std::vector<Header>{});
  EXPECT_EQ(WithoutBodyHeaders({{"content-type", "a"}, {"Accept", "*/*"}, {"Content-Length", "3"}, {"Content-Encoding", "gzip"}}),
            (std::vector<Header>{{"Accept", "*/*"}, {"Content-Length", "3"}}));
}

TEST(FileNameTest, LastSegmentDecodedAndNeverUnsafe) {
  const std::string longStem(1000, 'n');
  const std::string name255 = std::string(251, 'a') + ".mp3";
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b/song.mp3?x=1/y.z#f", "song.mp3"},
      {"/%E4%B8%AD%E6%96%87.txt", "中文.txt"},  // UTF-8 escapes
      {"/%D6%D0%CE%C4.txt", "中文.txt"},        // GBK escapes
      {"/\xD6\xD0\xCE\xC4.txt", "中文.txt"},    // raw GBK bytes
      {"/a%20b%2", "a b%2"},
      {"/../../etc/passwd", "passwd"},
      {"/x/%2e%2e%2f%2e%2e%2fetc%2fcron.d", "cron.d"},
      {"/x/..%5C..%5Cwin.ini", "win.ini"},
      {"/dir\\sub\\f.bin", "f.bin"},
      {"/a%00b%0A%7F.c", "a_b__.c"},
      // Characters that are not seen but turn what is seen around: "evil\u202Egpj.exe" shows as "evilexe.jpg".
      {"/evil%E2%80%AEgpj.exe", "evil_gpj.exe"},
      {"/a\xE2\x80\x8B\xE2\x80\x8F\xE2\x81\xA6" "b\xE2\x81\xA9\xEF\xBB\xBF.txt", "a___b__.txt"},  // ZWSP RLM LRI PDI BOM
      {"/%E2%80%AA%E2%80%AB%E2%80%AC%E2%80%AD.pdf", "____.pdf"},                          // LRE RLE PDF LRO
      {"/%C2%85x%C2%9F%C2%AD%E2%80%A8.doc", "_x___.doc"},                                 // C1 controls, SHY, LS
      {"/%F3%A0%80%81tag%F3%A0%81%BF.png", "_tag_.png"},                                  // language tags
      {"/%E2%80%AE.exe", "_.exe"},
      {"/%E0%80%8A.txt", "_.txt"},  // an overlong line feed
      {"/caf%C3%A9%E2%80%94%F0%9F%98%80.txt", "café—😀.txt"},  // what is seen stays
      {"/...hidden ", "hidden"},
      {"/", "download.bin"},
      {"/dir/", "download.bin"},
      {"", "download.bin"},
      {"/..", "download.bin"},
      {"/%2e%2E", "download.bin"},
      {"/.", "download.bin"},
      {"/" + longStem + ".mp3", std::string(236, 'n') + ".mp3"},
      {"/" + name255, std::string(236, 'a') + ".mp3"},
      {"/" + longStem + ".thisisnotanextension1", std::string(240, 'n')},
      // A cut never splits a character: 中 is 3 bytes, 80 of them are 240 bytes, 81 are 243.
      {"/" + [] { std::string s; for (int i = 0; i < 81; ++i) s += "中"; return s; }(),
       [] { std::string s; for (int i = 0; i < 80; ++i) s += "中"; return s; }()},
      {"/" + std::string(2, 'a') + [] { std::string s; for (int i = 0; i < 81; ++i) s += "中"; return s; }(),
       "aa" + [] { std::string s; for (int i = 0; i < 79; ++i) s += "中"; return s; }()},
  };
  for (const auto& [target, name] : cases) {
    SCOPED_TRACE(target.substr(0, 60));
    const std::string got = FileNameFromTarget(target);
    EXPECT_EQ(got, name);
    EXPECT_LE(NumberedName(got, 9999).size() + kPartSuffix.size(), 255u);
  }
}

TEST(FileNameTest, NumbersAndStreams) {
  EXPECT_EQ(NumberedName("a.mp3", 2), "a(2).mp3");
  EXPECT_EQ(NumberedName("a.tar.gz", 1), "a.tar(1).gz");
  EXPECT_EQ(NumberedName("noext", 1), "noext(1)");
  EXPECT_EQ(StreamFileName("/hls/live.m3u8?t=1"), "live.mkv");
  EXPECT_EQ(StreamFileName("/live/ch1"), "ch1.mkv");
  EXPECT_EQ(StreamFileName("/"), "stream.mkv");
  EXPECT_EQ(StreamFileName("/..%2f..%2fx.mpd"), "x.mkv");
  EXPECT_EQ(StreamFileName("/" + std::string(300, 's')), std::string(236, 's') + ".mkv");
}

TEST(ResumeTest, ContentRangeForms) {
  EXPECT_EQ(ParseContentRange("bytes 100-199/200"), (ContentRange{100, 199, 200}));
  EXPECT_EQ(ParseContentRange("Bytes 0-0/*"), (ContentRange{0, 0, std::nullopt}));
  EXPECT_EQ(ParseContentRange("bytes */500"), (ContentRange{std::nullopt, std::nullopt, 500}));
  for (const char* bad : {"bytes 5-4/10", "bytes 0-10/10", "bytes */*", "items 0-1/2", "bytes 1-2", "bytes -1-2/9",
                          "bytes 99999999999999999999-1/2", ""}) {
    EXPECT_EQ(ParseContentRange(bad), std::nullopt) << bad;
  }
}

TEST(ResumeTest, ContentLengthMustBeOneTrustworthyNumber) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"10", 10},
      {"0", 0},
      {" 10 ", 10},
      {"10, 10", 10},  // the same length twice (two headers, joined)
      {"007", 7},
      {"999999999999999999", 999999999999999999ull},
      {"3, 10", std::nullopt},  // which one?
      {"10,3", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"99999999999999999999", std::nullopt},  // past 64 bits
      {"18446744073709551617", std::nullopt},
      {"1000000000000000000", std::nullopt},  // 19 digits
      {"0x10", std::nullopt},
      {"5 bytes", std::nullopt},
      {"1 0", std::nullopt},
      {"", std::nullopt},
      {"10,", std::nullopt},
      {",", std::nullopt},
  };
  for (const auto& [value, length] : cases) EXPECT_EQ(ParseContentLength(value), length) << "'" << value << "'";
}

// A continued download answered with the whole file: changed on the server, or no ranges?
TEST(ResumeTest, AWholeAnswerToAResumeTellsAChangedFileFromNoRanges) {
  struct Case {
    std::string sent, now;
    bool acceptsRanges, changed;
  };
  const Case cases[] = {
      {"\"v1\"", "\"v2\"", false, true},
      {"\"v1\"", "\"v2\"", true, true},
      {"\"v1\"", "\"v1\"", false, false},  // the same file: the server ignores ranges
      {"\"v1\"", "\"v1\"", true, false},
      {"\"v1\"", "", true, true},            // it takes ranges, yet sent the whole: the If-Range failed
      {"\"v1\"", "", false, false},
      {"", "\"v2\"", true, false},           // no If-Range went out: nothing was asked about the version
      {"Tue, 01 Dec 2026 10:00:00 GMT", "Wed, 02 Dec 2026 10:00:00 GMT", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChangedOnServer(c.sent, c.now, c.acceptsRanges), c.changed) << c.sent << " " << c.now << " " << c.acceptsRanges;
  }
}

TEST(ResumeTest, AnswerDecidesWhatHappensToThePartialFile) {
  struct Case {
    std::uint64_t have;
    int status;
    std::optional<std::string> range;
    ResumeAction action;
  };
  const Case cases[] = {
      {1000, 206, "bytes 1000-4999/5000", ResumeAction::kAppend},
      {1000, 206, "bytes 1000-1999/*", ResumeAction::kAppend},
      {1000, 206, "bytes 0-4999/5000", ResumeAction::kRetryWhole},  // not where the file stops
      {1000, 206, "bytes 1001-4999/5000", ResumeAction::kRetryWhole},
      {1000, 206, std::nullopt, ResumeAction::kRetryWhole},
      {1000, 200, std::nullopt, ResumeAction::kRestart},             // no ranges: the whole file again
      {1000, 416, "bytes */1000", ResumeAction::kComplete},
      {1000, 416, "bytes */999", ResumeAction::kRetryWhole},
      {1000, 416, std::nullopt, ResumeAction::kRetryWhole},
      {1000, 404, std::nullopt, ResumeAction::kFail},
      {0, 200, std::nullopt, ResumeAction::kRestart},
      {0, 203, std::nullopt, ResumeAction::kRestart},
      {0, 206, "bytes 0-9/10", ResumeAction::kFail},  // a part that was not asked for
      {0, 204, std::nullopt, ResumeAction::kFail},
      {0, 416, "bytes */0", ResumeAction::kFail},
      {0, 500, std::nullopt, ResumeAction::kFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.have) + " " + std::to_string(c.status) + " " + c.range.value_or("-"));
    std::optional<std::string_view> range;
    if (c.range) range = *c.range;
    EXPECT_EQ(DecideResume(c.have, c.status, range), c.action);
  }
}

TEST(RateTest, SpeedAndTheLowSpeedRule) {
  RateMeter m(60000);
  m.Reset(0, 0);
  for (int s = 1; s <= 10; ++s) m.Sample(s * 1000, static_cast<std::uint64_t>(s) * 2000);
  EXPECT_DOUBLE_EQ(m.Speed(5000), 2000);
  EXPECT_FALSE(m.TooSlow(1000, 5000));
  EXPECT_TRUE(m.TooSlow(3000, 5000));
  EXPECT_FALSE(m.TooSlow(3000, 20000));  // not long enough yet to judge

  // One byte every 20 s never keeps up with 1 byte per second over a minute.
  RateMeter drip(60000);
  drip.Reset(0, 0);
  bool slow = false;
  std::int64_t when = 0;
  for (std::int64_t ms = 1000; ms <= 300000 && !slow; ms += 1000) {
    drip.Sample(ms, static_cast<std::uint64_t>(ms / 20000));
    if (drip.TooSlow(1, 60000)) {
      slow = true;
      when = ms;
    }
  }
  EXPECT_TRUE(slow);
  EXPECT_EQ(when, 60000);

  EXPECT_EQ(RemainingSeconds(1000, 5000, 1000), 4u);
  EXPECT_EQ(RemainingSeconds(1000, 5001, 1000), 5u);
  EXPECT_EQ(RemainingSeconds(1000, std::nullopt, 1000), std::nullopt);
  EXPECT_EQ(RemainingSeconds(1000, 5000, 0), std::nullopt);
}

TEST(RateTest, LongRunsKeepTheirAccuracy) {
  RateMeter m(10000);
  m.Reset(0, 0);
  for (std::int64_t ms = 1; ms <= 1000000; ms += 7) m.Sample(ms, static_cast<std::uint64_t>(ms));
  EXPECT_NEAR(m.Speed(5000), 1000, 1);
  EXPECT_FALSE(m.TooSlow(900, 10000));
}

TEST(FfmpegProgressTest, ProgressKeysMessagesAndBoundedLines) {
  FfmpegProgress p;
  p.Feed("frame=10\nout_time_us=1500");
  EXPECT_EQ(p.seconds(), std::nullopt);  // the line is not complete yet
  p.Feed("000\nout_time=00:00:01.500000\nprogress=continue\r\n");
  EXPECT_EQ(p.seconds(), 1.5);
  EXPECT_FALSE(p.ended());
  p.Feed("[hls @ 0x1] Opening 'http://x/seg1.ts' for reading\n" + std::string(100000, 'E') + "\nprogress=end\n");
  EXPECT_TRUE(p.ended());
  EXPECT_EQ(p.lastMessage(), std::string(FfmpegProgress::kMaxLine, 'E'));
  p.Feed("out_time_us=N/A\nhttp://x/a.m3u8: Server returned 404 Not Found\n");
  EXPECT_EQ(p.seconds(), 1.5);
  EXPECT_EQ(p.lastMessage(), "http://x/a.m3u8: Server returned 404 Not Found");
}

}  // namespace
}  // namespace dorrinel
