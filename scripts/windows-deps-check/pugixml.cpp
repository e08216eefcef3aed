// Parses a small document with the cross-built pugixml, reads it back through XPath, and checks
// that a broken document is refused.
#include <cstdio>
#include <cstring>
#include <pugixml.hpp>

// Loads a settings document from a string, reads one attribute through an XPath query, one as an
// integer and one element's text, then expects a document with an unclosed element to be refused.
int main() {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_string(
        "<Settings><Server address=\"127.0.0.1\" "
        "port=\"8080\"/><Name>caf\xC3\xA9</Name></Settings>");
    if (!parsed) {
        std::printf("pugixml: %s\n", parsed.description());
        return 1;
    }
    const pugi::xml_node server = document.select_node("/Settings/Server").node();
    if (std::strcmp(server.attribute("address").value(), "127.0.0.1") != 0 ||
        server.attribute("port").as_int() != 8080 ||
        std::strcmp(document.child("Settings").child_value("Name"), "caf\xC3\xA9") != 0) {
        std::printf("pugixml: the parsed values differ\n");
        return 1;
    }
    pugi::xml_document broken;
    // Server is still open when </Settings> arrives, so the parse result converts to false.
    if (broken.load_string("<Settings><Server></Settings>")) {
        std::printf("pugixml: a broken document was accepted\n");
        return 1;
    }
    // The major number is the thousands of PUGIXML_VERSION, the minor its remaining hundreds and
    // tens.
    std::printf("ok pugixml %d.%d\n", PUGIXML_VERSION / 1000, PUGIXML_VERSION % 1000 / 10);
    return 0;
}
