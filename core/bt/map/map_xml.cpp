/*
 * Holds the tinyxml2 helpers the MAP parsers share. parseMapXml checks that the text is well
 * formed and has the exact root name. parseMapDocument turns a failure into a logged
 * SmsErrors::ParseError, and mapXmlAttribute reads attributes that may be absent.
 */
#include "core/bt/map/map_xml.h"

#include "core/common/error_codes.h"
#include "core/common/logging.h"

namespace veltramonic {

tinyxml2::XMLError parseMapXml(tinyxml2::XMLDocument& document, const std::string& xml,
                               const char* rootName, const tinyxml2::XMLElement*& root) {
  // The parse goes by explicit size, so the text need not end at a NUL.
  const tinyxml2::XMLError error = document.Parse(xml.data(), xml.size());
  if (error != tinyxml2::XML_SUCCESS) {
    return error;
  }
  // `root` points into `document` and is valid only while that document lives.
  root = document.RootElement();
  // The root name comparison is exact and case-sensitive.
  if (root == nullptr || std::string(root->Name()) != rootName) {
    return tinyxml2::XML_ERROR_PARSING_ELEMENT;
  }
  return tinyxml2::XML_SUCCESS;
}

boost::system::error_code parseMapDocument(tinyxml2::XMLDocument& document, const std::string& xml,
                                           const char* rootName, const tinyxml2::XMLElement*& root,
                                           const char* function) {
  const int error = parseMapXml(document, xml, rootName, root);
  if (error == tinyxml2::XML_SUCCESS) {
    return {};
  }
  // The public log line carries only the error number; the document text goes to the private log
  // alone.
  VLT_LOG_AS(function, kLogError, "error %d parsing xml", error);
  ::tarnwell_log_private_fmt(kLogError, VLT_LOG_TAG, "%s() ... error %d parsing xml: %s", function,
                             error, xml.c_str());
  return SmsErrors::code(SmsErrors::ParseError);
}

std::string mapXmlAttribute(const tinyxml2::XMLElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace veltramonic
