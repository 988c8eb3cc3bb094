/*
 * Finds elements in a page and acts on them by sending scripts and input commands through a
 * BrowserSession. A Locator becomes the arguments of one search function that runs in the page;
 * find_once runs it once, poll repeats an attempt until a deadline, and a match comes back as a
 * remote object id. DomElement pairs that id with its session: reading and setting values go
 * through call_on, while typing and clicking send key and mouse events to the root session.
 * Element is the outer shell, which throws when it holds no handle and forwards the call
 * otherwise.
 */
#include "base/browser/browser_page.h"
#include "base/browser/errors.h"
#include "base/browser/detail/lookup.h"
#include "base/browser/detail/session.h"

#include "base/util/pause.h"
#include "base/util/stop_request.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace censhuo {

using json = nlohmann::json;

// A locator is a kind, a query and a value; kinds that need one text leave the value empty. The
// selector goes to querySelector, so the first match in document order wins.
Locator css(std::string selector) { return {Locator::Kind::Css, std::move(selector), {}}; }
// In a search below an element, an expression that begins with a slash still starts at the
// document's root, as XPath defines it; a leading dot keeps it below the element. Only the first
// matching node counts, and if that is not an element, such as a text node, the result is no
// match.
Locator xpath(std::string expression) { return {Locator::Kind::XPath, std::move(expression), {}}; }
// The name travels as the query and reaches the search function as q, the value as v. Both are
// escaped there, so a caller passes them raw, quotes and backslashes included.
Locator attr_equals(std::string name, std::string value)
{
    return {Locator::Kind::AttrEquals, std::move(name), std::move(value)};
}
// The attribute's text is tested for the part with a case-sensitive substring search. An empty
// value matches the first element that has the attribute at all.
Locator attr_contains(std::string name, std::string value)
{
    return {Locator::Kind::AttrContains, std::move(name), std::move(value)};
}
Locator by_id(std::string id) { return {Locator::Kind::Id, std::move(id), {}}; }
// Each text node is tested alone: "Hello" is not found in a paragraph that holds "Hel" and a
// nested bold element with "lo". The match is the element that directly owns the text, not one of
// its ancestors.
Locator text_contains(std::string text) { return {Locator::Kind::TextContains, std::move(text), {}}; }

namespace lookup {
namespace {

// `this` is the element to search in, or the global object for the whole document.
// Only elements are found; an own text is a text node that is a direct child.
const char* kFindFunction = R"JS(function(kind, q, v) {
  const root = (this && this.nodeType) ? this : document;
  const doc = root.nodeType === 9 ? root : root.ownerDocument;
  const skip = {SCRIPT: 1, STYLE: 1, TEMPLATE: 1, NOSCRIPT: 1};
  const quote = s => '"' + String(s).replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\a ') + '"';
  switch (kind) {
    case 'css': return root.querySelector(q);
    case 'xpath': {
      const n = doc.evaluate(q, root, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      return n && n.nodeType === 1 ? n : null;
    }
    case 'id': return root.nodeType === 9 ? root.getElementById(q) : root.querySelector('#' + CSS.escape(q));
    case 'attr_eq': return root.querySelector('[' + CSS.escape(q) + '=' + quote(v) + ']');
    case 'attr_has': {
      for (const e of root.querySelectorAll('[' + CSS.escape(q) + ']'))
        if ((e.getAttribute(q) || '').includes(v)) return e;
      return null;
    }
    case 'text': {
      for (const e of root.querySelectorAll('*')) {
        if (skip[e.tagName]) continue;
        for (const c of e.childNodes)
          if (c.nodeType === 3 && c.data.includes(q)) return e;
      }
      return null;
    }
  }
  throw new Error('unknown locator ' + kind);
})JS";

// These strings are the case labels of the switch in kFindFunction, so a new kind needs an entry
// in both places; a name unknown there makes the script throw.
const char* kind_name(Locator::Kind k)
{
    switch (k) {
    case Locator::Kind::Css: return "css";
    case Locator::Kind::XPath: return "xpath";
    case Locator::Kind::AttrEquals: return "attr_eq";
    case Locator::Kind::AttrContains: return "attr_has";
    case Locator::Kind::Id: return "id";
    case Locator::Kind::TextContains: return "text";
    }
    return "css";
}

// Prefers the description of the thrown value, which for an Error holds its message. A thrown
// plain string has no description, so the general text of the details is taken, and the fixed text
// when that is absent too.
std::string exception_text(const json& result)
{
    const json details = result.value("exceptionDetails", json::object());
    std::string text;
    if (details.contains("exception") && details["exception"].contains("description"))
        text = details["exception"]["description"].get<std::string>();
    if (text.empty())
        text = details.value("text", std::string("脚本出错"));
    return text;
}

} // namespace

// Gives the object id of the match, or nullopt when nothing matches. A non-empty root id limits
// the search to that element and leaves context_id unused. A script that fails, for example on a
// malformed selector, throws instead of counting as no match, so a poll around it ends at once and
// does not run to its deadline.
std::optional<std::string> find_once(BrowserSession& session, const Locator& locator,
                                     const std::string& root_object_id, std::optional<int> context_id,
                                     bool* context_lost)
{
    // Reset first, so that the flag tells about this call alone.
    if (context_lost)
        *context_lost = false;
    json r;
    try {
        if (!root_object_id.empty()) {
            // The inner braces build one object with a "value" member per argument, the form in
            // which Runtime.callFunctionOn takes them; their order is that of the parameters kind,
            // q, v.
            json args = json::array({{{"value", kind_name(locator.kind)}}, {{"value", locator.query}}, {{"value", locator.value}}});
            r = session.call("Runtime.callFunctionOn", {{"functionDeclaration", kFindFunction},
                                                        {"objectId", root_object_id},
                                                        {"arguments", args},
                                                        {"returnByValue", false}});
        } else {
            // The texts enter the script as JSON string literals.
            std::string expression = std::string("(") + kFindFunction + ").call(globalThis, " +
                                     json(kind_name(locator.kind)).dump(-1, ' ', false, json::error_handler_t::replace) + ", " + json(locator.query).dump(-1, ' ', false, json::error_handler_t::replace) + ", " +
                                     json(locator.value).dump(-1, ' ', false, json::error_handler_t::replace) + ")";
            json params = {{"expression", expression}, {"returnByValue", false}};
            // Without a contextId the script runs in the page's main context.
            if (context_id)
                params["contextId"] = *context_id;
            r = session.call("Runtime.evaluate", params);
        }
    } catch (const ContextLostError&) {
        // The root object went away with its document, so another try with the same id could not
        // succeed and the error goes on to the caller. A search of the whole document can be tried
        // again on the new one, so it reports nothing found and raises the flag.
        if (!root_object_id.empty())
            throw;
        if (context_lost)
            *context_lost = true;
        return std::nullopt;
    }
    if (r.contains("exceptionDetails"))
        throw BrowserError("无效的定位方式 " + locator.query + ": " + exception_text(r));
    const json& obj = r["result"];
    // With returnByValue false, a found element arrives as a remote object with an id, and a
    // JavaScript null as subtype "null" without one.
    if (obj.value("subtype", std::string()) == "null" || !obj.contains("objectId"))
        return std::nullopt;
    return obj["objectId"].get<std::string>();
}

// Tries at least once, even with zero or negative seconds. With 0.25 s and attempts that take no
// time, it tries at 0, 100, 200 and 250 ms and then gives nullopt. An exception from the attempt
// or from the session check passes through and ends the wait.
std::optional<std::string> poll(BrowserSession& session, double seconds,
                                const std::function<std::optional<std::string>()>& attempt)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(std::max(0.0, seconds)));
    while (true) {
        session.check();
        if (auto found = attempt())
            return found;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        // The last pause is cut to the time left, so the final attempt comes at the deadline and
        // not up to 100 ms after it.
        auto step = std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100), deadline - now);
        std::this_thread::sleep_for(step);
    }
}

// Runs the function with the element as its `this` and each entry of args as one positional
// argument. A promise is awaited, and the result comes back as a JSON copy, so this is no way to
// get hold of another DOM node; find_once is.
json call_on(BrowserSession& session, const std::string& object_id, const std::string& function, const json& args)
{
    json arguments = json::array();
    for (const auto& a : args)
        arguments.push_back({{"value", a}});
    json r = session.call("Runtime.callFunctionOn", {{"objectId", object_id},
                                                     {"functionDeclaration", function},
                                                     {"arguments", arguments},
                                                     {"returnByValue", true},
                                                     {"awaitPromise", true}});
    if (r.contains("exceptionDetails"))
        throw BrowserError("元素操作出错: " + exception_text(r));
    // A function that returns nothing gives a result without a value, as kSetValue does; the
    // caller then gets JSON null.
    return r["result"].value("value", json());
}

json evaluate(BrowserSession& session, const std::string& script)
{
    auto run = [&](const std::string& expression) {
        return session.call("Runtime.evaluate", {{"expression", expression},
                                                 {"returnByValue", true},
                                                 {"awaitPromise", true},
                                                 {"userGesture", true}});
    };
    // A top-level return is a syntax error, reported before any statement of the script has run,
    // so the second run repeats no side effect. The line breaks around the script in the wrapper
    // keep a line comment at its end from swallowing the closing brackets.
    json r = run(script);
    // A script written as a function body ("return x") is run as one.
    if (r.contains("exceptionDetails") && exception_text(r).find("Illegal return statement") != std::string::npos)
        r = run("(function(){\n" + script + "\n})()");
    if (r.contains("exceptionDetails"))
        throw BrowserError("脚本执行出错: " + exception_text(r));
    return r["result"].value("value", json());
}

} // namespace lookup

// ---- Element -------------------------------------------------------------

namespace {

// The native value setter reaches frameworks that track the value property,
// and one call types any length of text.
const char* kSetValue = R"JS(function(text, append) {
  const el = this;
  el.focus && el.focus();
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
              : el instanceof HTMLInputElement ? HTMLInputElement.prototype
              : el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : null;
  if (proto) {
    const setter = Object.getOwnPropertyDescriptor(proto, 'value').set;
    setter.call(el, append ? el.value + text : text);
  } else if (el.isContentEditable) {
    if (!append) el.textContent = '';
    if (text) {
      const sel = el.ownerDocument.getSelection();
      sel.selectAllChildren(el);
      sel.collapseToEnd();
      if (!el.ownerDocument.execCommand('insertText', false, text)) el.textContent += text;
    }
  } else {
    throw new Error('元素不能输入文字: ' + el.tagName);
  }
  el.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'insertText', data: text}));
  el.dispatchEvent(new Event('change', {bubbles: true}));
})JS";

// Focuses the element and puts the caret after its current value, as a click
// into a field would: "kept" when it had the focus already, "taken" when it had
// to be given it, false when it does not take the focus, since key input would
// then go somewhere else.
const char* kFocusAtEnd = R"JS(function() {
  const el = this;
  const focused = () => {
    let active = el.ownerDocument.activeElement;
    while (active && active.shadowRoot && active.shadowRoot.activeElement) active = active.shadowRoot.activeElement;
    return active === el;
  };
  const had = focused();
  if (!had) {
    el.focus && el.focus();
    if (!focused()) return false;
  }
  if (el.isContentEditable) {
    const sel = el.ownerDocument.getSelection();
    sel.selectAllChildren(el);
    sel.collapseToEnd();
  } else if (typeof el.setSelectionRange === 'function') {
    try { el.setSelectionRange(el.value.length, el.value.length); } catch (e) {} // types without a caret
  }
  return had ? 'kept' : 'taken';
})JS";

// The value of a field that has one (input, textarea), else null.
const char* kFieldValue = R"JS(function() {
  return (this instanceof HTMLInputElement || this instanceof HTMLTextAreaElement) ? this.value : null;
})JS";

// The text's characters (code points) as UTF-8 pieces.
std::vector<std::string> characters(const std::string& text)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the length: 0xE4, the first byte of "中", shifted
        // right by 4 is 0xE, so the piece has 3 bytes. A stray continuation byte counts as a piece
        // of 1, so the loop advances on malformed text too.
        std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        // A sequence cut off at the end of the text yields just the bytes that are left.
        n = std::min(n, text.size() - i);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

// The key event fields of one character: letters, digits and the blank carry
// their key code, as a keyboard gives them; any other character (Chinese
// included) is a key that produces its text.
json key_fields(const std::string& ch)
{
    json fields = {{"key", ch}, {"text", ch}, {"unmodifiedText", ch}};
    // The code names the key and not the case of the letter: 'a' and 'A' both give KeyA and 65,
    // and only key and text differ. '7' gives Digit7 and 55.
    if (ch.size() == 1) {
        const char c = ch[0];
        if (c >= 'a' && c <= 'z')
            fields.update({{"code", std::string("Key") + static_cast<char>(c - 'a' + 'A')}, {"windowsVirtualKeyCode", c - 'a' + 'A'}});
        else if (c >= 'A' && c <= 'Z')
            fields.update({{"code", std::string("Key") + c}, {"windowsVirtualKeyCode", static_cast<int>(c)}});
        else if (c >= '0' && c <= '9')
            fields.update({{"code", std::string("Digit") + c}, {"windowsVirtualKeyCode", static_cast<int>(c)}});
        else if (c == ' ')
            fields.update({{"code", "Space"}, {"windowsVirtualKeyCode", 32}});
    }
    return fields;
}

// The session without a parent is the root; a session that has none is returned as it is.
std::shared_ptr<BrowserSession> root_of(std::shared_ptr<BrowserSession> s)
{
    while (auto p = s->parent())
        s = p;
    return s;
}

// Offset of an out-of-process frame's viewport inside its root page.
std::pair<double, double> frame_offset(const std::shared_ptr<BrowserSession>& session)
{
    double x = 0, y = 0;
    auto child = session;
    while (auto parent = child->parent()) {
        // The parent's document holds the frame element, and the first corner of its content box
        // is where the frame's viewport begins. A frame at (10, 20) inside a frame at (100, 200)
        // adds up to (110, 220); a root session gives (0, 0).
        json owner = parent->call("DOM.getFrameOwner", {{"frameId", child->target_id()}});
        json box = parent->call("DOM.getBoxModel", {{"backendNodeId", owner.value("backendNodeId", 0)}});
        const json& content = box["model"]["content"];
        x += content[0].get<double>();
        y += content[1].get<double>();
        child = parent;
    }
    return {x, y};
}


// The facility's element: a remote object of one session.
class DomElement final : public ElementHandle {
public:
    DomElement(std::shared_ptr<BrowserSession> session, std::string object_id)
        : session_(std::move(session)), object_id_(std::move(object_id))
    {
    }
    const std::string& object_id() const { return object_id_; }

    // Append is false, so the empty text replaces the value, and the input and change events still
    // tell the page about it.
    void clear() override { lookup::call_on(*session_, object_id_, kSetValue, json::array({"", false})); }

    void input(const std::string& text) override
    {
        // Append is true: the text goes after what the field already holds, so a caller who wants
        // to replace the content clears it first.
        lookup::call_on(*session_, object_id_, kSetValue, json::array({text, true}));
    }

    void type(const std::string& text) override
    {
        // Read before the first key, because the repair at the end builds the full text from it.
        // It is null for anything but an input or textarea, and then no repair takes place.
        const json before = lookup::call_on(*session_, object_id_, kFieldValue, json::array());
        // Key events go to the focused element, through the page's own target
        // even for a field inside a frame.
        auto root = root_of(session_);
        // Whoever clicks elsewhere while the keys go in (an operator finishing a
        // captcha beside the login form) takes the focus, and the keys after it
        // would go there: the field is given the focus back before every key.
        bool focus_lost = false;
        // The first key often has to take the focus, which is no loss. From the second key on,
        // "taken" means that the key before may have landed elsewhere.
        bool first = true;
        for (const std::string& ch : characters(text)) {
            // Three round trips a key: a run's stop request must not wait for a long text.
            stop::throw_if_requested();
            const json focus = lookup::call_on(*session_, object_id_, kFocusAtEnd, json::array());
            if (focus == json(false))
                throw BrowserError("元素无法获得输入焦点，不能键入文字");
            focus_lost = focus_lost || (!first && focus != json("kept"));
            first = false;
            json down = key_fields(ch);
            down["type"] = "keyDown";
            root->call("Input.dispatchKeyEvent", down);
            // The keyDown carries the text and thereby inserts the character; the keyUp goes
            // without it, as it only releases the key.
            json up = key_fields(ch);
            up.erase("text");
            up.erase("unmodifiedText");
            up["type"] = "keyUp";
            root->call("Input.dispatchKeyEvent", up);
        }
        // With an empty text no key was sent, and without a string value there is nothing to
        // compare, so both end here.
        if (first || !before.is_string())
            return;
        // The loop looks at the focus before each key, so only this look after the last one can
        // catch a loss during that key.
        focus_lost = focus_lost || lookup::call_on(*session_, object_id_, kFocusAtEnd, json::array()) != json("kept");
        // A key sent while the focus was away went elsewhere: the field gets the
        // text it was meant to hold.
        const std::string meant = before.get<std::string>() + text;
        // With "ab" in the field and "cd" typed, a "d" that went elsewhere leaves "abc"; this
        // differs from "abcd", so the whole value is set. The comparison is made only after a loss
        // of focus: a page that reformats its input as keys arrive keeps its own version
        // otherwise.
        if (focus_lost && lookup::call_on(*session_, object_id_, kFieldValue, json::array()) != json(meant))
            lookup::call_on(*session_, object_id_, kSetValue, json::array({meant, false}));
    }

    void click() override
    {
        // Scrolling comes before measuring, since quads and mouse positions count from the
        // viewport and a point outside it cannot be hit. The instant behaviour keeps a smooth
        // scroll from moving the element after it was measured.
        lookup::call_on(*session_, object_id_,
                        "function(){ this.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'}); }");
        json quads;
        try {
            quads = session_->call("DOM.getContentQuads", {{"objectId", object_id_}}).value("quads", json::array());
        } catch (const ProtocolError&) {
            quads = json::array(); // no layout object: no box to click
        }
        // A quad is four corners as x, y pairs, and an element may have several, such as a link
        // broken over two lines. The first one with a real area is used, because the centre of a
        // box around all of them could miss the element.
        double area = 0, cx = 0, cy = 0;
        for (const auto& q : quads) {
            if (q.size() < 8)
                continue;
            // Twice the signed area by the shoelace formula. Corners (10,10), (50,10), (50,30),
            // (10,30) give -400 + 1000 + 1200 - 200 = 1600, so an area of 800 and the centre (30,
            // 20).
            double a = 0;
            for (int i = 0; i < 4; ++i) {
                int j = (i + 1) % 4;
                a += q[2 * i].get<double>() * q[2 * j + 1].get<double>() -
                     q[2 * j].get<double>() * q[2 * i + 1].get<double>();
            }
            // The sign depends on the direction in which the corners run, hence abs. Quads of half
            // a square pixel or less are passed over.
            if (std::abs(a) / 2 > 0.5) {
                area = std::abs(a) / 2;
                cx = (q[0].get<double>() + q[2].get<double>() + q[4].get<double>() + q[6].get<double>()) / 4;
                cy = (q[1].get<double>() + q[3].get<double>() + q[5].get<double>() + q[7].get<double>()) / 4;
                break;
            }
        }
        // Without a box there is no point for the mouse, so the DOM's own click() is called; the
        // page then gets a click event but no mouse move, press or release.
        if (area <= 0) {
            lookup::call_on(*session_, object_id_, "function(){ this.click(); }");
            return;
        }
        // The quads count from the viewport of the element's own session, but the events go to the
        // root, so the centre (30, 20) in a frame at (100, 200) becomes (130, 220).
        auto [ox, oy] = frame_offset(session_);
        cx += ox;
        cy += oy;
        auto root = root_of(session_);
        // The move goes first, so the page sees the pointer arrive before the press. Press and
        // release share one point, which makes them a click; "buttons" is the set held down after
        // each event, 1 and then 0.
        root->call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", cx}, {"y", cy}});
        root->call("Input.dispatchMouseEvent", {{"type", "mousePressed"},
                                                {"x", cx},
                                                {"y", cy},
                                                {"button", "left"},
                                                {"buttons", 1},
                                                {"clickCount", 1}});
        root->call("Input.dispatchMouseEvent", {{"type", "mouseReleased"},
                                                {"x", cx},
                                                {"y", cy},
                                                {"button", "left"},
                                                {"buttons", 0},
                                                {"clickCount", 1}});
    }

    std::string text() const override
    {
        // innerText gives the text as rendered. Elements that lack it, such as SVG ones, fall back
        // to textContent.
        json v = lookup::call_on(
            *session_, object_id_,
            "function(){ const t = this.innerText !== undefined ? this.innerText : this.textContent; return t || ''; }");
        return v.is_string() ? v.get<std::string>() : std::string();
    }

    std::optional<std::string> attr(const std::string& name) const override
    {
        json v = lookup::call_on(*session_, object_id_, "function(n){ return this.getAttribute(n); }",
                                 json::array({name}));
        // An attribute that is present but empty gives an empty string; an absent one comes back
        // as null and gives nullopt.
        if (v.is_string())
            return v.get<std::string>();
        return std::nullopt;
    }

    std::vector<std::string> own_texts() const override
    {
        // The pieces keep document order and are not trimmed, so the white space between child
        // elements shows up as entries of its own.
        json v = lookup::call_on(*session_, object_id_, R"JS(function(){
      const r = [];
      for (const c of this.childNodes)
        if (c.nodeType === 3) r.push(c.data);
      return r;
    })JS");
        std::vector<std::string> out;
        if (v.is_array())
            for (const auto& t : v)
                out.push_back(t.get<std::string>());
        return out;
    }

    Element find(const Locator& locator, std::optional<double> timeout) const override
    {
        double seconds = scaled(timeout.value_or(BrowserPage::default_timeout()));
        // The search has this element as its root, so when the document is replaced during the
        // wait, ContextLostError leaves the poll and reaches the caller instead of being retried.
        auto found =
            lookup::poll(*session_, seconds, [&] { return lookup::find_once(*session_, locator, object_id_); });
        // Nothing found is an empty Element and not an error; the error comes with the first
        // action on it, from present.
        if (!found)
            return {};
        return lookup::dom_element(session_, *found);
    }

private:
    // Shared, so the session object lives as long as an element that uses it. The id has a meaning
    // only within this session.
    std::shared_ptr<BrowserSession> session_;
    std::string object_id_;
};

} // namespace

namespace lookup {

Element dom_element(std::shared_ptr<BrowserSession> session, std::string object_id)
{
    return Element(std::make_shared<DomElement>(std::move(session), std::move(object_id)));
}

// An empty element, or a handle of another class, gives an empty id. To find_once an empty id
// means the whole document, so a caller that passes this on has to tell the two cases apart.
std::string object_id_of(const Element& element)
{
    if (const auto* dom = dynamic_cast<const DomElement*>(element.handle()))
        return dom->object_id();
    return {};
}

} // namespace lookup

// ---- Element: checks emptiness, then hands on ------------------------------

namespace {
// `what` completes the message with the action that was refused: click on an empty element reads
// "元素不存在，无法点击".
ElementHandle& present(ElementHandle* handle, const char* what)
{
    if (!handle)
        throw BrowserError(std::string("元素不存在，") + what);
    return *handle;
}
} // namespace

void Element::clear() { present(handle_.get(), "无法清空").clear(); }
void Element::input(const std::string& text) { present(handle_.get(), "无法输入").input(text); }
void Element::type(const std::string& text) { present(handle_.get(), "无法输入").type(text); }
void Element::click() { present(handle_.get(), "无法点击").click(); }
std::string Element::text() const { return present(handle_.get(), "无法读取文本").text(); }
std::optional<std::string> Element::attr(const std::string& name) const
{
    return present(handle_.get(), "无法读取属性").attr(name);
}
std::vector<std::string> Element::own_texts() const { return present(handle_.get(), "无法读取文本").own_texts(); }
// Chained look-ups therefore throw at the first step after one that found nothing, without waiting
// for a timeout.
Element Element::find(const Locator& locator, std::optional<double> timeout) const
{
    return present(handle_.get(), "无法在其中查找").find(locator, timeout);
}

} // namespace censhuo
