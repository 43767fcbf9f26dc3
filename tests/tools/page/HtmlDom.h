#pragma once

// An HTML document as a browser's parser builds it (libxml2's HTML parser),
// asked with XPath: what elements there are and what text they hold.
// Thread rule: one thread at a time per document.

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class HtmlDom {
public:
	explicit HtmlDom(const std::string& html);
	~HtmlDom();
	HtmlDom(const HtmlDom&) = delete;
	HtmlDom& operator=(const HtmlDom&) = delete;

	bool Parsed() const { return fDocument != nullptr; }
	// The text content of each node `xpath` selects, in document order.
	std::vector<std::string> Texts(const std::string& xpath) const;
	size_t Count(const std::string& xpath) const;

private:
	struct Document;
	Document* fDocument;
};

} // namespace testing_support
