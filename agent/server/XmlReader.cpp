#include "agent/server/XmlReader.h"

#include <cstring>

#include "platform/CodePage.h"

namespace kestrel {

bool XmlReader::Create(std::string_view ansiText) {
    document_.reset();
    level_ = document_;
    current_ = pugi::xml_node();
    // pugixml works in UTF-8: convert first so that character references and ANSI text end up
    // in one charset, and convert element data back on the way out. A text-only element that
    // holds just blanks keeps them, as the element's data.
    std::string utf8 = CodePage::AnsiToUtf8(ansiText);
    if (utf8.empty()) return false;
    pugi::xml_parse_result result = document_.load_buffer(
        utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_ws_pcdata_single,
        pugi::encoding_utf8);
    if (!result) {
        document_.reset();
        level_ = document_;
        return false;
    }
    return true;
}

bool XmlReader::FindElement(const char* name) {
    pugi::xml_node node = current_ ? current_.next_sibling() : level_.first_child();
    for (; node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0) {
            current_ = node;
            return true;
        }
    }
    return false;
}

bool XmlReader::GoInto() {
    if (!current_) return false;
    level_ = current_;
    current_ = pugi::xml_node();
    return true;
}

std::string XmlReader::Data() const {
    if (!current_) return "";
    std::string text;
    for (pugi::xml_node child = current_.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
        }
    }
    return CodePage::Utf8ToAnsi(text);
}

bool XmlReader::GoOut() {
    if (level_ == document_) return false;
    current_ = level_;
    level_ = level_.parent();
    return true;
}

}  // namespace kestrel
