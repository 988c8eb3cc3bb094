/*
 * Finds DOM elements and acts on them through DevTools protocol calls. A Locator becomes a kind
 * name and two texts, which one JavaScript function resolves inside the page; the match comes back
 * as a remote object id, and the Element methods hand that id to later calls as their "this".
 * Waiting look-ups repeat a single attempt through poll. Protocol errors that mean the document
 * went away are recognised by their wording and mostly rethrown as a reload, so a caller can tell
 * them from a real failure. A click is sent as mouse events in root page coordinates, with a DOM
 * click for elements that have no box.
 */
#include "browser/browser_page.h"
#include "browser/lookup.h"
#include "browser/session.h"

#include "common/pause.h"

#include <chrono>
#include <thread>

namespace censhuo {

using json = nlohmann::json;

// The kinds with one text leave value empty. find_once still sends it, and the page function
// ignores it for them.
Locator css(std::string selector) { return {Locator::Kind::Css, std::move(selector), {}}; }
Locator xpath(std::string expression) { return {Locator::Kind::XPath, std::move(expression), {}}; }
Locator attr_equals(std::string name, std::string value)
{
    return {Locator::Kind::AttrEquals, std::move(name), std::move(value)};
}
Locator attr_contains(std::string name, std::string value)
{
    // A plain substring test, so the value "next" also matches a class attribute "page-next
    // disabled"; AttrEquals needs the entire attribute text.
    return {Locator::Kind::AttrContains, std::move(name), std::move(value)};
}
Locator by_id(std::string id) { return {Locator::Kind::Id, std::move(id), {}}; }
// Matches only text that sits directly in an element. For a list item holding a link that holds
// the text, the link is found and not the item; a text split over several child elements is not
// found.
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

// These names must equal the case labels in kFindFunction. A name missing there makes the script
// throw, and find_once reports that as a malformed locator.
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
    // Reached only by a value outside the enum. The switch has no default on purpose of coverage:
    // a compiler can then warn when a new Kind is not handled.
    return "css";
}

// Prefers the description of the thrown object, which for an Error holds its type and message.
// evaluate depends on that text to recognise a top-level return. A thrown plain string has no
// description, so the protocol's general text is used instead.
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

// The errors are told apart by their text alone, so a message in a wording not listed here counts
// as an ordinary failure and is not reported as a reload.
bool is_context_lost(const std::string& error)
{
    for (const char* marker : {"Execution context was destroyed", "Cannot find context with specified id",
                               "Inspected target navigated or closed", "Could not find object with given id",
                               "Cannot find default execution context", "No frame with given id",
                               "Frame with the given id was not found", "No frame for given id found"})
        if (error.find(marker) != std::string::npos)
            return true;
    return false;
}

std::string reload_error(const std::string& detail)
{
    // The original message stays in the text, so is_context_lost still recognises an error that
    // was already wrapped here.
    return "页面被刷新 (ContextLostError): " + detail;
}

// A miss and a lost document both return nothing; only context_lost tells them apart. With a root
// element a lost document throws instead, because that element cannot come back, while a search of
// the whole document may succeed on the next attempt in the new page.
std::optional<std::string> find_once(BrowserSession& session, const Locator& locator,
                                     const std::string& root_object_id, std::optional<int> context_id,
                                     bool* context_lost)
{
    // Reset first, so that a flag set by an earlier attempt does not survive into this one.
    if (context_lost)
        *context_lost = false;
    json r;
    try {
        // The object id already belongs to one context, so context_id plays no part in this
        // branch.
        if (!root_object_id.empty()) {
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
            // With returnByValue false a match comes back as a remote object with an id; a copy by
            // value would leave nothing to call later.
            json params = {{"expression", expression}, {"returnByValue", false}};
            if (context_id)
                params["contextId"] = *context_id;
            r = session.call("Runtime.evaluate", params);
        }
    } catch (const BrowserError& e) {
        if (is_context_lost(e.what())) {
            if (!root_object_id.empty())
                throw BrowserError(reload_error(e.what()));
            if (context_lost)
                *context_lost = true;
            return std::nullopt;
        }
        throw;
    }
    // A bad selector or XPath ends up here. Throwing stops poll at once, since waiting longer
    // cannot mend the locator.
    if (r.contains("exceptionDetails"))
        throw BrowserError("无效的定位方式 " + locator.query + ": " + exception_text(r));
    // A miss is the script's null, which the protocol reports with the subtype "null" and without
    // an object id.
    const json& obj = r["result"];
    if (obj.value("subtype", std::string()) == "null" || !obj.contains("objectId"))
        return std::nullopt;
    return obj["objectId"].get<std::string>();
}

// A negative time is raised to 0, which still gives one attempt. With 0.25 seconds and quick
// attempts, the tries fall at about 0, 0.1, 0.2 and 0.25 seconds.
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
        // The last sleep is cut to the time left, so a final attempt is made at the deadline and
        // not up to 100 ms after it.
        auto step = std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100), deadline - now);
        std::this_thread::sleep_for(step);
    }
}

// args must be a JSON array; its items become the function's arguments in order. A promise
// returned by the function is awaited, so the result is its settled value.
json call_on(BrowserSession& session, const std::string& object_id, const std::string& function, const json& args)
{
    json arguments = json::array();
    for (const auto& a : args)
        arguments.push_back({{"value", a}});
    json r;
    try {
        r = session.call("Runtime.callFunctionOn", {{"objectId", object_id},
                                                    {"functionDeclaration", function},
                                                    {"arguments", arguments},
                                                    {"returnByValue", true},
                                                    {"awaitPromise", true}});
    } catch (const BrowserError& e) {
        if (is_context_lost(e.what()))
            throw BrowserError(reload_error(e.what()));
        throw;
    }
    if (r.contains("exceptionDetails"))
        throw BrowserError("元素操作出错: " + exception_text(r));
    // A function that returns undefined gives a result without "value", which becomes JSON null
    // here.
    return r["result"].value("value", json());
}

json evaluate(BrowserSession& session, const std::string& script)
{
    // userGesture makes the page treat the script as started by a user action, which some browser
    // functions require.
    auto run = [&](const std::string& expression) {
        try {
            return session.call("Runtime.evaluate", {{"expression", expression},
                                                     {"returnByValue", true},
                                                     {"awaitPromise", true},
                                                     {"userGesture", true}});
        } catch (const BrowserError& e) {
            if (is_context_lost(e.what()))
                throw BrowserError(reload_error(e.what()));
            throw;
        }
    };
    // A top-level return is a syntax error, so the first run executes nothing of the script and
    // the second cannot repeat its effects. The line breaks in the wrapper keep a trailing //
    // comment in the script from swallowing the closing brace.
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

// Follows the parents up to the session that has none, the top page, which is where mouse events
// are sent.
std::shared_ptr<BrowserSession> root_of(std::shared_ptr<BrowserSession> s)
{
    while (auto p = s->parent())
        s = p;
    return s;
}

// Offset of an out-of-process frame's viewport inside its root page.
std::pair<double, double> frame_offset(const std::shared_ptr<BrowserSession>& session)
{
    // Adds up one offset per level. A frame at (10, 20) inside a frame at (100, 50) of the root
    // page gives (110, 70); a session without a parent gives (0, 0).
    double x = 0, y = 0;
    auto child = session;
    while (auto parent = child->parent()) {
        // The element that holds the frame lives in the parent's document, so both calls go to the
        // parent's session, with the child's target id as the frame id.
        json owner = parent->call("DOM.getFrameOwner", {{"frameId", child->target_id()}});
        json box = parent->call("DOM.getBoxModel", {{"backendNodeId", owner.value("backendNodeId", 0)}});
        // The first point of the content box is its top left corner, inside border and padding,
        // where the frame's own coordinates begin.
        const json& content = box["model"]["content"];
        x += content[0].get<double>();
        y += content[1].get<double>();
        child = parent;
    }
    return {x, y};
}

} // namespace

void Element::clear()
{
    if (!session_)
        throw BrowserError("元素不存在，无法清空");
    // With append false the empty text replaces the value, and the script still sends input and
    // change events, so the page's handlers learn of it.
    lookup::call_on(*session_, object_id_, kSetValue, json::array({"", false}));
}

void Element::input(const std::string& text)
{
    if (!session_)
        throw BrowserError("元素不存在，无法输入");
    // With append true the text goes after the present value: "ab" followed by input("cd") gives
    // "abcd". Call clear first to replace it.
    lookup::call_on(*session_, object_id_, kSetValue, json::array({text, true}));
}

void Element::click()
{
    if (!session_)
        throw BrowserError("元素不存在，无法点击");
    // Must come before the quads are read, because they are relative to the viewport. The instant
    // behaviour avoids measuring in the middle of a smooth scroll.
    lookup::call_on(*session_, object_id_,
                    "function(){ this.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'}); }");
    json quads;
    try {
        quads = session_->call("DOM.getContentQuads", {{"objectId", object_id_}}).value("quads", json::array());
    } catch (const BrowserError& e) {
        if (lookup::is_context_lost(e.what()))
            throw BrowserError(lookup::reload_error(e.what()));
        quads = json::array(); // no layout object: no box to click
    }
    double area = 0, cx = 0, cy = 0;
    // Takes the first quad with a visible area. A link wrapped over two lines has two quads, and a
    // centre between them could miss the link.
    for (const auto& q : quads) {
        if (q.size() < 8)
            continue;
        // Shoelace sum over the four corners, twice the signed area. For (10,20), (110,20),
        // (110,50), (10,50) it is -2000 + 3300 + 5000 - 300 = 6000, so the area is 3000 and the
        // centre (60, 35).
        double a = 0;
        for (int i = 0; i < 4; ++i) {
            int j = (i + 1) % 4;
            a += q[2 * i].get<double>() * q[2 * j + 1].get<double>() - q[2 * j].get<double>() * q[2 * i + 1].get<double>();
        }
        if (std::abs(a) / 2 > 0.5) {
            area = std::abs(a) / 2;
            cx = (q[0].get<double>() + q[2].get<double>() + q[4].get<double>() + q[6].get<double>()) / 4;
            cy = (q[1].get<double>() + q[3].get<double>() + q[5].get<double>() + q[7].get<double>()) / 4;
            break;
        }
    }
    // No quad of more than half a square pixel: there is no point to aim at, so the element's own
    // click method is called.
    if (area <= 0) {
        lookup::call_on(*session_, object_id_, "function(){ this.click(); }");
        return;
    }
    // The quads are relative to this session's viewport, but the events go to the root page, so
    // the offset of the frames must be added.
    auto [ox, oy] = frame_offset(session_);
    cx += ox;
    cy += oy;
    auto root = root_of(session_);
    // The pointer moves first so that hover handlers run before the press. buttons is the set of
    // buttons still held: 1 during the press, 0 after the release.
    root->call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", cx}, {"y", cy}});
    root->call("Input.dispatchMouseEvent",
               {{"type", "mousePressed"}, {"x", cx}, {"y", cy}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}});
    root->call("Input.dispatchMouseEvent",
               {{"type", "mouseReleased"}, {"x", cx}, {"y", cy}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}});
}

std::string Element::text() const
{
    if (!session_)
        throw BrowserError("元素不存在，无法读取文本");
    // innerText is undefined on elements that are not HTML, such as SVG ones, where textContent is
    // read instead.
    json v = lookup::call_on(*session_, object_id_,
                             "function(){ const t = this.innerText !== undefined ? this.innerText : this.textContent; return t || ''; }");
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::optional<std::string> Element::attr(const std::string& name) const
{
    if (!session_)
        throw BrowserError("元素不存在，无法读取属性");
    // getAttribute gives null for a missing attribute and an empty text for one without a value,
    // so a bare "disabled" returns "" and not nullopt.
    json v = lookup::call_on(*session_, object_id_, "function(n){ return this.getAttribute(n); }", json::array({name}));
    if (v.is_string())
        return v.get<std::string>();
    return std::nullopt;
}

std::vector<std::string> Element::own_texts() const
{
    if (!session_)
        throw BrowserError("元素不存在，无法读取文本");
    // Text inside child elements is left out: a paragraph with "A", a bold "B" and "C" gives "A"
    // and "C", while text() includes the "B".
    json v = lookup::call_on(*session_, object_id_, R"JS(function(){
      const r = [];
      for (const c of this.childNodes)
        if (c.nodeType === 3) { const t = c.data.trim(); if (t) r.push(t); }
      return r;
    })JS");
    std::vector<std::string> out;
    if (v.is_array())
        for (const auto& t : v)
            out.push_back(t.get<std::string>());
    return out;
}

// Waits for a match below this element and returns an empty Element when the time runs out. If the
// document goes away meanwhile it throws, since the search root went with it.
Element Element::find(const Locator& locator, std::optional<double> timeout) const
{
    if (!session_)
        throw BrowserError("元素不存在，无法在其中查找");
    // The given timeout and the default one are both scaled here, because poll counts real
    // seconds.
    double seconds = scaled(timeout.value_or(BrowserPage::default_timeout()));
    auto found = lookup::poll(*session_, seconds, [&] { return lookup::find_once(*session_, locator, object_id_); });
    if (!found)
        return {};
    return Element(session_, *found);
}

} // namespace censhuo
