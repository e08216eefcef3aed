/*
 * Runs a small HTTP server for the agent's catch.do posts. Start registers one POST handler,
 * binds, runs the listener on thread_ and waits until the server reports running; Stop ends the
 * listener and joins it, and the destructor calls Stop. Each request's body is collected through
 * the content reader and split into fields by ParseForm. Handle then builds an XML reply from the
 * options and sends one log line to the sink. Uploads of SaveCaptureData go through StoreCapture,
 * which hex-decodes PicData into numbered files; its counter is the only state request threads
 * share and is guarded by captureLock_.
 */
#include "tools/server-sim/ServerSim.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kestrel::sim {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Items are split on '&' and kept in arrival order; keys stay raw and values are decoded. Empty
// items, as in "a=1&&b=2" or an empty body, are skipped, and an item with no '=' becomes a key
// with an empty value. The loop runs while start <= size so the item after the last '&' is still
// read: "a=1&" ends with start at size, an empty item, then start at size + 1.
Fields ParseForm(const std::string& body) {
    Fields fields;
    size_t start = 0;
    while (start <= body.size()) {
        size_t amp = body.find('&', start);
        if (amp == std::string::npos) amp = body.size();
        std::string item = body.substr(start, amp - start);
        size_t eq = item.find('=');
        if (!item.empty()) {
            fields.emplace_back(
                item.substr(0, eq),
                eq == std::string::npos ? "" : ServerSim::DecodeFormValue(item.substr(eq + 1)));
        }
        start = amp + 1;
    }
    return fields;
}

// Only the first match counts, so later duplicate keys are ignored; an absent field gives "", the
// same as an empty value.
std::string Field(const Fields& fields, const std::string& name) {
    for (const auto& [key, value] : fields) {
        if (key == name) return value;
    }
    return "";
}

// Only &, < and > are replaced; quotes pass unchanged, and the result is only used as element
// text.
std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// An unset value gives "" and leaves the element out; a set but empty value gives "<name></name>",
// which is how an empty Remind is sent.
std::string Element(const char* name, const std::optional<std::string>& value) {
    if (!value) return "";
    return std::string("<") + name + ">" + XmlEscape(*value) + "</" + name + ">";
}

// Accepts either letter case and returns -1 for any other character, which callers test with >= 0.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

ServerSim::ServerSim(ServerSimOptions options, LineSink sink)
    : options_(std::move(options)), sink_(std::move(sink)) {}

ServerSim::~ServerSim() {
    Stop();
}

// A '%' is decoded only when two hex digits follow it; otherwise it is copied as is, so "50%" and
// "%4" stay unchanged, while "a+b%41" becomes "a bA".
std::string ServerSim::DecodeFormValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '+') {
            out += ' ';
        } else if (value[i] == '%' && i + 2 < value.size() && HexDigit(value[i + 1]) >= 0 &&
                   HexDigit(value[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(value[i + 1]) * 16 + HexDigit(value[i + 2]));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

// With port 0 the library picks a free port and returns it; otherwise the configured port is
// returned when binding succeeds.
int ServerSim::Start() {
    server_ = std::make_unique<httplib::Server>();
    // The body is read through a content reader: cpp-httplib caps form bodies it reads itself
    // at 8 KB, far below a picture upload.
    server_->Post(R"((/.*)?/catch\.do)", [this](const httplib::Request& req, httplib::Response& res,
                                                const httplib::ContentReader& reader) {
        std::string body;
        reader([&](const char* data, size_t length) {
            body.append(data, length);
            return true;
        });
        // The delay runs on the request's own thread after the whole body is read, so it holds
        // back the reply, not the upload.
        if (options_.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.delayMs));
        }
        // Handle gets the configured status by reference: only 200 lets SaveCaptureData store a
        // picture, and any other status turns the reply into "error".
        int status = options_.status;
        std::string reply = Handle(req.target, body, status);
        for (const std::string& cookie : options_.setCookies) res.set_header("Set-Cookie", cookie);
        res.status = status;
        res.set_content(reply, "text/xml; charset=UTF-8");
    });
    int port = options_.port == 0
                   ? server_->bind_to_any_port(options_.bind)
                   : (server_->bind_to_port(options_.bind, options_.port) ? options_.port : -1);
    if (port < 0) return -1;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

// Does nothing before Start or after an earlier Stop; stop() makes listen_after_bind return, so
// the join below can finish before the server is freed.
void ServerSim::Stop() {
    if (!server_) return;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

// The log line shows every field in order with its decoded value, except PicData, which appears
// only as its length. A command not handled below gets an empty root element.
std::string ServerSim::Handle(const std::string& target, const std::string& body, int& status) {
    Fields fields = ParseForm(body);
    const std::string command = Field(fields, "CmdType");
    std::ostringstream line;
    line << "POST " << target;
    for (const auto& [key, value] : fields) {
        if (key == "PicData") {
            line << " PicData=<" << value.size() << " chars>";
        } else {
            line << " " << key << "=" << value;
        }
    }
    std::string reply;
    if (command == "version") {
        std::string ftp = Element("ftpIp", options_.ftpIp);
        std::string result = Element("result", options_.result);
        reply = options_.resultFirst ? result + ftp : ftp + result;
    } else if (command == "Online") {
        std::string normal = Element("IsNormal", options_.isNormal);
        std::string remind = Element("Remind", options_.remind);
        reply = options_.remindFirst ? remind + normal : normal + remind;
    } else if (command == "SaveCaptureData" && status == 200) {
        std::string note;
        std::string saved = StoreCapture(fields, note);
        line << (saved.empty() ? "" : " saved=" + saved) << (note.empty() ? "" : " " + note);
    }
    reply = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + options_.root + ">" + reply + "</" +
            options_.root + ">";
    if (status != 200) reply = "error";
    line << " -> " << status;
    if (sink_) sink_(line.str());
    return reply;
}

// PicData must have an even count of hex digits, and decoding stops at the first bad digit with
// the note "bad-hex". PicLen is compared with the hex text length, which is twice the picture's
// bytes: a 1000-byte picture needs PicLen=2000. A mismatch is only noted; it does not stop the
// picture from being stored.
std::string ServerSim::StoreCapture(const Fields& fields, std::string& note) {
    const std::string hex = Field(fields, "PicData");
    std::string picture;
    picture.reserve(hex.size() / 2);
    bool valid = hex.size() % 2 == 0;
    for (size_t i = 0; valid && i + 1 < hex.size(); i += 2) {
        int high = HexDigit(hex[i]);
        int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) valid = false;
        picture += static_cast<char>(high * 16 + low);
    }
    if (!valid) note = "bad-hex";
    if (Field(fields, "PicLen") != std::to_string(hex.size())) {
        note += note.empty() ? "PicLen-mismatch" : " PicLen-mismatch";
    }
    // Nothing is stored without a capture folder or when the hex was bad.
    if (options_.captureDir.empty() || !valid) return "";

    // The number is taken under the lock so concurrent uploads get distinct names; %04d gives
    // capture-0001, and numbers past 9999 just grow wider.
    int number;
    {
        std::lock_guard<std::mutex> lock(captureLock_);
        number = ++captureCount_;
    }
    char name[32];
    std::snprintf(name, sizeof name, "capture-%04d", number);
    // File names come from the counter only, never from the uploaded fields.
    std::string base = options_.captureDir + "/" + name;
    std::ofstream jpeg(base + ".jpg", std::ios::binary);
    jpeg.write(picture.data(), static_cast<std::streamsize>(picture.size()));
    std::ofstream text(base + ".txt", std::ios::binary);
    for (const auto& [key, value] : fields) {
        if (key != "PicData") text << key << "=" << value << "\n";
    }
    text << "PictureBytes=" << picture.size() << "\n";
    if (!jpeg || !text) {
        note += note.empty() ? "store-failed" : " store-failed";
        return "";
    }
    return base + ".jpg";
}

}  // namespace kestrel::sim
