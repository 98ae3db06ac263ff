#include "core/bt/map/map_xml.h"

namespace veltramonic {

tinyxml2::XMLError parseMapXml(tinyxml2::XMLDocument& document, const std::string& xml,
                               const char* rootName, const tinyxml2::XMLElement*& root) {
  const tinyxml2::XMLError error = document.Parse(xml.data(), xml.size());
  if (error != tinyxml2::XML_SUCCESS) {
    return error;
  }
  root = document.RootElement();
  if (root == nullptr || std::string(root->Name()) != rootName) {
    return tinyxml2::XML_ERROR_PARSING_ELEMENT;
  }
  return tinyxml2::XML_SUCCESS;
}

std::string mapXmlAttribute(const tinyxml2::XMLElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace veltramonic
