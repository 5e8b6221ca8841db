#include "devices/NetCameraUrl.h"

#include <gtest/gtest.h>
#include <string>

using namespace std::string_literals;

namespace {
const std::string kSchemeMessage = "只接受以 rtsp://、rtsps://、http:// 或 https:// 开头的地址。";
const std::string kBlankMessage = "地址中不能有空格。用户名、密码或路径中的空格请写成 %20。";
const std::string kControlMessage = "地址中不能有控制字符（如换行符、制表符）。";
const std::string kHostMessage = "地址中缺少摄像头的主机名或 IP 地址。";
const std::string kPortMessage = "地址中的端口号无效，应为 1 到 65535 之间的数字。";
const std::string kEmptyMessage = "请输入网络摄像头的地址。";
const std::string kEncodingMessage = "地址中有无法识别的字符，请重新输入。";
}  // namespace

TEST(NetCameraUrl, ValidationTable)
{
    struct Case {
        std::string url;
        std::string message;  // "" = accepted
    } cases[] = {
        {"rtsp://192.168.1.64:554/Streaming/Channels/101", ""},
        {"rtsp://admin:12345@192.168.1.64/h264", ""},
        {"RTSP://CAM.LOCAL/live", ""},
        {"rtsps://cam.example.com:322/stream", ""},
        {"http://127.0.0.1:8080/video", ""},
        {"https://cam.example.com/mjpg/video.mjpg?resolution=640x480", ""},
        {"http://[fe80::1%25eth0]:8080/video", ""},
        {"rtsp://[::1]/cam", ""},
        {"rtsp://us%40er:p%3Ass%20word@h/p", ""},
        {"rtsp://admin:p@ss@host/cam", ""},
        {"http://host/路径/视频", ""},
        {"", kEmptyMessage},
        {"ftp://host/video", kSchemeMessage},
        {"file:///etc/passwd", kSchemeMessage},
        {"rtmp://host/live", kSchemeMessage},
        {"udp://239.0.0.1:1234", kSchemeMessage},
        {"/dev/video0", kSchemeMessage},
        {"rtsp:/host/cam", kSchemeMessage},
        {"rtsp//host/cam", kSchemeMessage},
        {"host:554/cam", kSchemeMessage},
        {"concat:rtsp://a|rtsp://b", kSchemeMessage},
        {"1rtsp://host/", kSchemeMessage},
        {"rtsp://host/my cam", kBlankMessage},
        {" rtsp://host/cam", kBlankMessage},
        {"rtsp://host/cam ", kBlankMessage},
        {"rtsp://user:pass word@host/", kBlankMessage},
        {"rtsp://host/\xE3\x80\x80" "cam", kBlankMessage},   // ideographic space
        {"rtsp://host/\xC2\xA0" "cam", kBlankMessage},       // no-break space
        {"rtsp://host/cam\n", kControlMessage},
        {"rtsp://host/\tcam", kControlMessage},
        {"rtsp://host/cam\r\nX-Injected: 1", kControlMessage},
        {"rtsp://host/"s + '\0' + "cam", kControlMessage},
        {"rtsp://host/\x7F", kControlMessage},
        {"rtsp://host/\xC2\x85", kControlMessage},          // next line (C1)
        {"rtsp://host/\xFF\xFE", kEncodingMessage},
        {"rtsp://", kHostMessage},
        {"rtsp:///cam", kHostMessage},
        {"rtsp://user:pass@/cam", kHostMessage},
        {"http://:8080/video", kHostMessage},
        {"rtsp://host:0/cam", kPortMessage},
        {"rtsp://host:65536/cam", kPortMessage},
        {"rtsp://host:abc/cam", kPortMessage},
        {"rtsp://host:/cam", kPortMessage},
        {"rtsp://[::1]x/cam", kPortMessage},
    };
    for (const Case& c : cases) {
        std::string message = "untouched";
        const bool ok = ValidateNetCameraUrl(c.url, &message);
        EXPECT_EQ(ok, c.message.empty()) << c.url;
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message) << c.url;
        }
        EXPECT_EQ(ValidateNetCameraUrl(c.url), ok) << c.url;  // no message wanted: same verdict
    }
}

TEST(NetCameraUrl, RefusalMessagesNeverQuoteTheAddress)
{
    for (const std::string url : {"ftp://admin:topsecret@host/", "rtsp://admin:top secret@host/",
                                  "rtsp://admin:topsecret@host:99999/", "rtsp://admin:topsecret\n@host/"}) {
        std::string message;
        ASSERT_FALSE(ValidateNetCameraUrl(url, &message)) << url;
        EXPECT_EQ(message.find("topsecret"), std::string::npos) << message;
        EXPECT_EQ(message.find("top secret"), std::string::npos) << message;
        EXPECT_EQ(message.find("admin"), std::string::npos) << message;
    }
}

TEST(NetCameraUrl, MaskingTable)
{
    struct Case {
        std::string url, shown;
    } cases[] = {
        {"rtsp://admin:12345@192.168.1.64:554/Streaming/Channels/101",
         "rtsp://***:***@192.168.1.64:554/Streaming/Channels/101"},
        {"rtsp://admin@192.168.1.64/live", "rtsp://***@192.168.1.64/live"},
        {"rtsp://admin:@host/live", "rtsp://***:***@host/live"},
        {"rtsp://:secret@host/live", "rtsp://***:***@host/live"},
        {"rtsp://192.168.1.64:554/live", "rtsp://192.168.1.64:554/live"},
        {"http://cam.local/video", "http://cam.local/video"},
        {"HTTP://Admin:PW@Cam/x", "HTTP://***:***@Cam/x"},
        {"rtsp://us%40er:p%3Ass%2Fw@host/p", "rtsp://***:***@host/p"},
        {"rtsp://admin:p@ss@host/cam", "rtsp://***:***@host/cam"},
        {"rtsp://admin:pa/ss@host/cam", "rtsp://***:***@host/cam"},
        {"rtsp://admin:pa?ss@host/cam", "rtsp://***:***@host/cam"},
        {"rtsp://admin:pa#ss@host/cam", "rtsp://***:***@host/cam"},
        {"rtsp://管理员:密码@host/cam", "rtsp://***:***@host/cam"},
        {"http://[::1]:8080/v", "http://[::1]:8080/v"},
        {"http://u:p@[::1]:8080/v", "http://***:***@[::1]:8080/v"},
        {"http://host/videostream.cgi?user=admin&pwd=12345", "http://host/videostream.cgi?user=***&pwd=***"},
        {"http://host/snap.cgi?resolution=640&USER=admin&Password=x;token=abc#frag",
         "http://host/snap.cgi?resolution=640&USER=***&Password=***;token=***#frag"},
        {"http://host/v?user=a@b.c&pwd=se@cret", "http://host/v?user=***&pwd=***"},
        {"http://host/v?user=&channel=1", "http://host/v?user=&channel=1"},
        {"http://host/v?username", "http://host/v?username"},
        {"admin:secret@host/cam", "***:***@host/cam"},  // no scheme: still hidden
        {"", ""},
        {"rtsp://@host/", "rtsp://@host/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaskUrlCredentials(c.url), c.shown) << c.url;
}

TEST(NetCameraUrl, EndpointTable)
{
    struct Case {
        std::string url;
        bool ok;
        std::string scheme, host;
        int port;
    } cases[] = {
        {"rtsp://admin:pw@192.168.1.64/live", true, "rtsp", "192.168.1.64", 554},
        {"RTSPS://cam/live", true, "rtsps", "cam", 322},
        {"http://cam:8080/video", true, "http", "cam", 8080},
        {"https://cam/video", true, "https", "cam", 443},
        {"http://u:p@[::1]:8081/v", true, "http", "::1", 8081},
        {"rtsp://[fe80::2]/v", true, "rtsp", "fe80::2", 554},
        {"rtsp://a:b@c@host:10554/x?y=z", true, "rtsp", "host", 10554},
        {"ftp://host/", false, "", "", 0},
        {"rtsp://host:0/", false, "", "", 0},
    };
    for (const Case& c : cases) {
        NetCameraEndpoint ep;
        ASSERT_EQ(ParseNetCameraEndpoint(c.url, ep), c.ok) << c.url;
        if (!c.ok)
            continue;
        EXPECT_EQ(ep.scheme, c.scheme) << c.url;
        EXPECT_EQ(ep.host, c.host) << c.url;
        EXPECT_EQ(ep.port, c.port) << c.url;
    }
}

TEST(NetCameraUrl, PasswordSplitAndJoinTable)
{
    struct Case {
        std::string url;
        std::string address;   // without its password
        std::string password;  // decoded
        bool hasPassword;
    };
    const Case cases[] = {
        {"rtsp://admin:secret@10.0.0.5:554/live", "rtsp://admin@10.0.0.5:554/live", "secret", true},
        {"rtsp://admin:p%40ss%3Aw%2F%20@10.0.0.5/live", "rtsp://admin@10.0.0.5/live", "p@ss:w/ ", true},
        {"http://:only@cam/video", "http://@cam/video", "only", true},
        {"rtsp://admin:@10.0.0.5/", "rtsp://admin@10.0.0.5/", "", true},
        {"rtsp://admin@10.0.0.5/", "rtsp://admin@10.0.0.5/", "", false},
        {"rtsp://10.0.0.5:554/live", "rtsp://10.0.0.5:554/live", "", false},
        // An '@' in the path or the query is no end of credentials.
        {"http://cam:8080/v?mail=a@b", "http://cam:8080/v?mail=a@b", "", false},
        {"rtsp://u:a@b@[fe80::1]:554/x@y", "rtsp://u@[fe80::1]:554/x@y", "a@b", true},
        {"no scheme:pw@host", "no scheme:pw@host", "", false},
        {"", "", "", false},
        {"rtsp://admin:%zz%4@h/", "rtsp://admin@h/", "%zz%4", true},
        {"rtsp://用户:密码@h/", "rtsp://用户@h/", "密码", true},
    };
    for (const Case& c : cases) {
        const UrlPassword split = SplitUrlPassword(c.url);
        EXPECT_EQ(split.address, c.address) << c.url;
        EXPECT_EQ(split.password, c.password) << c.url;
        EXPECT_EQ(split.hasPassword, c.hasPassword) << c.url;
        // Put back, the address reads as the same credentials (escapes may be written anew).
        const UrlPassword again = SplitUrlPassword(JoinUrlPassword(split.address, split.password));
        EXPECT_EQ(again.address, c.address) << c.url;
        EXPECT_EQ(again.password, c.password) << c.url;
    }

    struct Join {
        std::string address, password, joined;
    };
    const Join joins[] = {
        {"rtsp://admin@10.0.0.5/live", "secret", "rtsp://admin:secret@10.0.0.5/live"},
        {"rtsp://10.0.0.5/live", "secret", "rtsp://:secret@10.0.0.5/live"},
        {"rtsp://admin@10.0.0.5/live", "p@ss:w/ %#?[]", "rtsp://admin:p%40ss%3Aw%2F%20%25%23%3F%5B%5D@10.0.0.5/live"},
        {"rtsp://admin@h/", "a-._~!$&'()*+,;=z", "rtsp://admin:a-._~!$&'()*+,;=z@h/"},
        {"rtsp://admin:old@h/", "new", "rtsp://admin:new@h/"},
        {"rtsp://admin:old@h/", "", "rtsp://admin@h/"},
        {"rtsp://admin@h/", "", "rtsp://admin@h/"},
        {"rtsp://admin@h/", "密码", "rtsp://admin:密码@h/"},
        {"rtsp://admin@h/", "tab\there", "rtsp://admin:tab%09here@h/"},
        {"", "secret", ""},
    };
    for (const Join& j : joins)
        EXPECT_EQ(JoinUrlPassword(j.address, j.password), j.joined) << j.address << " + " << j.password;
}
