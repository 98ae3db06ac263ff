#pragma once

// What the MAP documents (listings, event reports) share: parsing with tinyxml2 and reading
// attributes that may be absent.

#include <tinyxml2.h>
#include <boost/system/error_code.hpp>
#include <string>

namespace veltramonic {

// Parses `xml` into `document`. XML_SUCCESS when it is well formed and its root element is
// named `rootName`, which `root` then points at; a document with another root (or none) is
// XML_ERROR_PARSING_ELEMENT.
tinyxml2::XMLError parseMapXml(tinyxml2::XMLDocument& document, const std::string& xml,
                               const char* rootName, const tinyxml2::XMLElement*& root);

// parseMapXml for a caller that reports the failure: logs "<function>() error <n> parsing xml"
// and, on the private path only, the document after it, and gives SmsErrors::ParseError.
boost::system::error_code parseMapDocument(tinyxml2::XMLDocument& document, const std::string& xml,
                                           const char* rootName, const tinyxml2::XMLElement*& root,
                                           const char* function);

// The attribute's bytes, or an empty string when it is absent.
std::string mapXmlAttribute(const tinyxml2::XMLElement& element, const char* name);

}  // namespace veltramonic
