#pragma once

#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace kestrel {

// The reader of the server's small reply documents, offering the five operations the agent
// uses. Texts in and out are in the ANSI code page. The reader keeps a current level (the
// children of one node, at first the document's top level) and a current element on it.
class XmlReader {
  public:
    // Replaces the document with one parsed from text. An empty text, or one that is not
    // well-formed XML, gives a document without elements (every search fails); returns whether
    // the text was read. The current level is the top level, with no current element.
    bool Create(std::string_view ansiText);

    // Searches the current level for the next element named exactly name (case-sensitive),
    // starting after the current element, or at the level's first element when there is none.
    // On success that element becomes current and the call returns true; otherwise nothing
    // changes.
    bool FindElement(const char* name);

    // The current element's children become the current level, with no current element.
    // Returns false, changing nothing, when there is no current element.
    bool GoInto();

    // The current element's character content with entities and character references decoded
    // ("" for an empty element or when there is no current element).
    std::string Data() const;

    // The parent of the current level becomes the current element again. Returns false,
    // changing nothing, at the top level.
    bool GoOut();

  private:
    pugi::xml_document document_;
    pugi::xml_node level_;    // whose children form the current level
    pugi::xml_node current_;  // null: no current element
};

}  // namespace kestrel
