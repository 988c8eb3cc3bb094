#pragma once
// Element: one found DOM element, or "not found" (an empty Element). Behind it is
// an ElementHandle: the facility's own over a DevTools session, or a test's fake,
// so that code which decides on found elements can be tested without a browser.

#include "browser/errors.h"
#include "browser/types.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace censhuo {

class Element;

// What a found element can do.
class ElementHandle {
public:
    virtual ~ElementHandle() = default;
    virtual void clear() = 0;
    virtual void input(const std::string& text) = 0;
    virtual void type(const std::string& text) = 0;
    virtual void click() = 0;
    virtual std::string text() const = 0;
    virtual std::optional<std::string> attr(const std::string& name) const = 0;
    virtual std::vector<std::string> own_texts() const = 0;
    virtual Element find(const Locator& locator, std::optional<double> timeout) const = 0;
};

class Element {
public:
    Element() = default;
    explicit Element(std::shared_ptr<ElementHandle> handle) : handle_(std::move(handle)) {}

    bool found() const { return static_cast<bool>(handle_); }
    explicit operator bool() const { return found(); }

    // Each throws BrowserError on an empty Element.
    void clear();
    // Two ways to enter text after the current value:
    // type: as a person does, focus and one key press per character, so the page
    // gets trusted key and input events (back ends check this on login forms);
    // a round trip per character, so for short texts. Fails when the element
    // takes no focus.
    void type(const std::string& text);
    // input: the whole text set at once through the value setter, with
    // script-made input and change events; for long texts such as the upload's.
    void input(const std::string& text);
    void click();                             // real mouse click at the centre; DOM click without a box
    std::string text() const;                 // rendered text
    std::optional<std::string> attr(const std::string& name) const;
    std::vector<std::string> own_texts() const; // the element's own text nodes, trimmed, blank ones left out
    // A further element inside this one.
    Element find(const Locator& locator, std::optional<double> timeout = std::nullopt) const;

    ElementHandle* handle() const { return handle_.get(); }

private:
    std::shared_ptr<ElementHandle> handle_;
};

} // namespace censhuo
