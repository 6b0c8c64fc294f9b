// A stand-in for the web engine's library, for the Windows tests under Wine.
//
// It is found as the real library is (…\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll),
// exports the same creation function and implements the interfaces the window host uses. It
// behaves like the engine where a host's faults hide: work completes later on the UI thread,
// strings it hands out are the caller's to free, objects are counted and the ones still alive
// at exit are reported, calls after the controller's Close are refused, deferrals that are
// never completed are reported. It writes every call as one JSON line to the file named by
// ZK_ENGINE_LOG, and plays the page's side (navigations, new-window requests, resource
// requests, messages, title changes, silent servers, a failing page process) from the JSON
// lines a test appends to the file named by ZK_ENGINE_COMMANDS.
#include <windows.h>

#include <shlwapi.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "double_core.hpp"

namespace zk::engine_double {
namespace {

// What a call gets when its object no longer accepts it: after the controller's Close, for a
// second deferral, a second Complete, or a response put too late.
constexpr HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
// One counter for the events of all objects, so a token given out for one event is unknown to
// every other one, and mixing two up shows as a fault.
std::int64_t next_token = 1;

// The host's handlers of one event, kept in the order they were added. Each entry holds a counted
// reference, so the host may release its own right after adding, and erasing the entry gives the
// reference back.
template <class H>
class Handlers {
 public:
  HRESULT add(H* handler, abi::EventToken* token) {
    // Checked before the counter moves, so a refused add uses up no token and takes no reference.
    if (!handler || !token) return E_INVALIDARG;
    token->value = next_token++;
    list_.emplace_back(token->value, Held<H>::ref(handler));
    return S_OK;
  }
  void remove(abi::EventToken token, const char* event) {
    auto it = std::ranges::find_if(list_, [&](auto& e) { return e.first == token.value; });
    // An unknown token is only logged; the slot that calls this still answers S_OK, so the fault
    // line is the one sign of it. The same line comes when a token is removed twice.
    if (it == list_.end()) {
      fault("an event handler was removed with a token it was not given", {{"event", event}});
      return;
    }
    list_.erase(it);
  }
  // Calls every handler, in the order added; a handler may remove itself meanwhile.
  template <class... A>
  void fire(A... args) {
    // The copy takes a reference of its own on every handler. A handler that removes itself or
    // others, or closes the view, changes list_ but not the loop, and nothing invoked here is
    // freed while it runs. A handler removed during the loop is therefore still called this once,
    // and one added during it waits for the next event.
    auto copy = list_;
    for (auto& entry : copy) entry.second->Invoke(args...);
  }
  void clear() { list_.clear(); }
  std::size_t size() const { return list_.size(); }

 private:
  // Token and handler in the order of adding, which is the order fire() calls them in.
  std::vector<std::pair<std::int64_t, Held<H>>> list_;
};

// An event's name as a template argument.
template <std::size_t N>
struct EventName {
  // Not explicit: written as a plain string literal.
  constexpr EventName(const char (&name)[N]) { std::copy_n(name, N, text); }
  // N counts the literal's terminator, so text can be used as a C string. The member is public
  // because a type used as a template argument may have no private members.
  char text[N]{};
};

// The class of which `Member` is a data member pointer.
template <class Member>
struct MemberOf;
// Splits a pointer to member into the class and the member's type. EventSlots reads the class from
// here, so its users name the list alone.
template <class Obj, class T>
struct MemberOf<T Obj::*> {
  using Owner = Obj;
};

// The add_<Name> and remove_<Name> slots of an event of one of the double's objects, whose
// handlers are the member `List` of it (Owner). Both enter as every call of the object
// (Owner::enter: on the UI thread, refused once it is closed) under the object's call names
// (Owner::kCallPrefix); the add is logged; removing with a token never handed out is a fault
// naming the event.
template <auto List, EventName Name>
struct EventSlots {
  using Owner = typename MemberOf<decltype(List)>::Owner;

  // Self and H are deduced from the slot being filled, so one body serves every event. The name is
  // a function-local static: each instantiation builds its string once, for example
  // "Controller::add_ZoomFactorChanged".
  template <class Self, class H>
  static HRESULT STDMETHODCALLTYPE add(Self* self, H* handler, abi::EventToken* token) {
    static const std::string call = std::string(Owner::kCallPrefix) + "add_" + Name.text;
    Owner* object = Owner::me(self);
    // Refused before anything is logged as a call: enter() has by then written its own "refused"
    // line, so an add line in the log means the object was still open.
    if (HRESULT refused = object->enter(call.c_str()); refused != S_OK) return refused;
    log({{"call", call}});
    return (object->*List).add(handler, token);
  }
  template <class Self>
  static HRESULT STDMETHODCALLTYPE remove(Self* self, abi::EventToken token) {
    static const std::string call = std::string(Owner::kCallPrefix) + "remove_" + Name.text;
    Owner* object = Owner::me(self);
    // After Close the lists are already empty. Without this refusal a late remove would be
    // reported as an unknown token, not as a call after Close.
    if (HRESULT refused = object->enter(call.c_str()); refused != S_OK) return refused;
    (object->*List).remove(token, Name.text);
    return S_OK;
  }
};

// Fills an event's two slots of a table (or only its add slot, where the remove slot is one
// the host is not expected to call).
template <auto List, EventName Name, class Self, class H>
void fill_event(HRESULT(STDMETHODCALLTYPE*& add)(Self*, H*, abi::EventToken*),
                HRESULT(STDMETHODCALLTYPE*& remove)(Self*, abi::EventToken)) {
  // The slot's own type selects the template arguments, so a handler type that does not fit the
  // event's list fails to compile.
  add = &EventSlots<List, Name>::template add<Self, H>;
  remove = &EventSlots<List, Name>::template remove<Self>;
}
template <auto List, EventName Name, class Self, class H>
void fill_event(HRESULT(STDMETHODCALLTYPE*& add)(Self*, H*, abi::EventToken*)) {
  add = &EventSlots<List, Name>::template add<Self, H>;
}

std::string text_of(const std::wstring& w) { return utf8(w.c_str()); }

// Wildcard match of a resource filter: '*' any run of characters, '?' one character.
bool wildcard(const std::string& pattern, const std::string& text) {
  // Works without recursion by remembering the last star. On a mismatch it goes back to just
  // behind that star and lets it swallow one more character. With "a*c" and "abcc", the star first
  // takes nothing, then "b", and the c matches; one c is left over, so the star takes "bc" and the
  // last c matches.
  std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up. What remains of the pattern may only be stars, which match nothing; "a*"
  // matches "a", while "ab" does not.
  return p == pattern.size();
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of UTF-8 can be where char is signed.
  for (auto& c : s) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Everything left in a stream from its current position.
std::string read_stream(IStream* stream) {
  std::string out;
  if (!stream) return out;
  char buffer[4096];
  for (;;) {
    // Starts at zero in each round, so a read that fails without setting it adds nothing. The
    // bytes are appended before the result is looked at, because a read may deliver its last part
    // together with a failure.
    ULONG n = 0;
    const HRESULT hr = stream->Read(buffer, sizeof buffer, &n);
    out.append(buffer, n);
    if (FAILED(hr) || n == 0) break;
  }
  return out;
}

// ---- deferrals ------------------------------------------------------------------------------

class DeferralObj final : public Object {
 public:
  // Made by the GetDeferral of the two event argument classes that offer one. The callback is what
  // the engine does once the host is finished; it is kept until Complete and dropped unused if
  // Complete does not come.
  DeferralObj(std::string what, std::function<void()> on_complete)
      : Object("Deferral"), what_(std::move(what)), on_complete_(std::move(on_complete)) {
    // The pattern of all the double's objects: one constant table, built at the first construction
    // and shared by all instances, with slots that find their object through the Face. The face is
    // then set to this table and this object, which is why an object must not be copied or moved.
    static const abi::DeferralTable table = [] {
      abi::DeferralTable t{};
      fill_unknown<abi::Deferral>(t);
      t.Complete = [](abi::Deferral* self) -> HRESULT {
        return static_cast<DeferralObj*>(owner_of(self))->complete();
      };
      return t;
    }();
    face_ = {&table, this};
    // Balanced exactly once, by complete() or by the destructor; done_ decides which.
    deferral_opened();
  }
  ~DeferralObj() override {
    // Reached when the last reference goes. The event arguments hold one too, so this line can
    // come well after the host's own Release, when the arguments themselves are dropped.
    if (!done_) {
      fault("a deferral was released without Complete", {{"for", what_}});
      deferral_closed();
    }
  }
  void* find(REFIID iid) override {
    // Returns the address without counting; Object::query adds the reference. The same address
    // answers for IUnknown and for the object's own interface, as COM identity requires.
    return iid == IID_IUnknown || iid == abi::Deferral::iid ? &face_ : nullptr;
  }
  abi::Deferral* iface() { return reinterpret_cast<abi::Deferral*>(&face_); }
  bool done() const { return done_; }

 private:
  // Order matters: the state and the count change before the callback is posted, so waiting() of
  // the arguments is already false when the callback runs.
  HRESULT complete() {
    check_thread("Deferral::Complete");
    // The callback was moved away by the first Complete, so a second one must end here.
    if (done_) {
      fault("a deferral was completed twice", {{"for", what_}});
      return kClosed;
    }
    done_ = true;
    deferral_closed();
    log({{"call", "Deferral::Complete"}, {"for", what_}});
    // The engine goes on later, not inside the call.
    if (on_complete_) post(std::move(on_complete_));
    return S_OK;
  }

  Face<abi::DeferralTable> face_{};
  std::string what_;
  std::function<void()> on_complete_;
  bool done_ = false;
};

// ---- headers --------------------------------------------------------------------------------

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class HeadersIteratorObj final : public Object {
 public:
  // Walks over its own copy of the headers. Changes the host makes to the request afterwards do
  // not disturb an iteration under way.
  explicit HeadersIteratorObj(HeaderList headers)
      : Object("HttpHeadersIterator"), headers_(std::move(headers)) {
    static const abi::HttpHeadersIteratorTable table = [] {
      abi::HttpHeadersIteratorTable t{};
      fill_unknown<abi::HttpHeadersIterator>(t);
      t.GetCurrentHeader = [](abi::HttpHeadersIterator* self, LPWSTR* name,
                              LPWSTR* value) -> HRESULT {
        auto* me = static_cast<HeadersIteratorObj*>(owner_of(self));
        check_thread("HttpHeadersIterator::GetCurrentHeader");
        if (!name || !value) return E_POINTER;
        // at_ equal to the size means past the end. An empty list starts in that state, so the
        // first call already answers so.
        if (me->at_ >= me->headers_.size()) return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
        *name = co_string(me->headers_[me->at_].first);
        *value = co_string(me->headers_[me->at_].second);
        return S_OK;
      };
      t.get_HasCurrentHeader = [](abi::HttpHeadersIterator* self, BOOL* has) -> HRESULT {
        auto* me = static_cast<HeadersIteratorObj*>(owner_of(self));
        if (!has) return E_POINTER;
        *has = me->at_ < me->headers_.size();
        return S_OK;
      };
      t.MoveNext = [](abi::HttpHeadersIterator* self, BOOL* has_next) -> HRESULT {
        auto* me = static_cast<HeadersIteratorObj*>(owner_of(self));
        if (!has_next) return E_POINTER;
        // Stops at the size, so any number of calls past the end stay harmless. With two headers,
        // the first call moves to 1 and answers TRUE, the second moves to 2 and answers FALSE, and
        // a third stays at 2.
        if (me->at_ < me->headers_.size()) ++me->at_;
        *has_next = me->at_ < me->headers_.size();
        return S_OK;
      };
      return t;
    }();
    face_ = {&table, this};
  }
  void* find(REFIID iid) override {
    return iid == IID_IUnknown || iid == abi::HttpHeadersIterator::iid ? &face_ : nullptr;
  }
  abi::HttpHeadersIterator* iface() { return reinterpret_cast<abi::HttpHeadersIterator*>(&face_); }

 private:
  Face<abi::HttpHeadersIteratorTable> face_{};
  HeaderList headers_;
  std::size_t at_ = 0;
};

// A request's headers in a plain list, because a name may occur more than once and the order
// counts. Lookups ignore case; names and values keep the spelling they came with.
class RequestHeadersObj final : public Object {
 public:
  explicit RequestHeadersObj(HeaderList headers)
      : Object("HttpRequestHeaders"), headers_(std::move(headers)) {
    static const abi::HttpRequestHeadersTable table = [] {
      abi::HttpRequestHeadersTable t{};
      fill_unknown<abi::HttpRequestHeaders>(t);
      t.GetHeader = [](abi::HttpRequestHeaders* self, LPCWSTR name, LPWSTR* value) -> HRESULT {
        auto* me = static_cast<RequestHeadersObj*>(owner_of(self));
        check_thread("HttpRequestHeaders::GetHeader");
        if (!name || !value) return E_POINTER;
        auto found = me->matching(utf8(name));
        // A missing header is a failure here, while Contains answers S_OK with FALSE and
        // GetHeaders gives an empty iterator.
        if (found.empty()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        // Several headers of one name come back as one string: the values "a" and "b" become "a,
        // b".
        std::string joined;
        for (auto& [n, v] : found) joined += (joined.empty() ? "" : ", ") + v;
        *value = co_string(joined);
        return S_OK;
      };
      t.GetHeaders = [](abi::HttpRequestHeaders* self, LPCWSTR name,
                        abi::HttpHeadersIterator** iterator) -> HRESULT {
        auto* me = static_cast<RequestHeadersObj*>(owner_of(self));
        // The iterator made below starts with a count of one, and that reference is the caller's
        // to release.
        if (!name || !iterator) return E_POINTER;
        *iterator = (new HeadersIteratorObj(me->matching(utf8(name))))->iface();
        return S_OK;
      };
      t.Contains = [](abi::HttpRequestHeaders* self, LPCWSTR name, BOOL* contains) -> HRESULT {
        auto* me = static_cast<RequestHeadersObj*>(owner_of(self));
        if (!name || !contains) return E_POINTER;
        *contains = !me->matching(utf8(name)).empty();
        return S_OK;
      };
      t.SetHeader = [](abi::HttpRequestHeaders* self, LPCWSTR name, LPCWSTR value) -> HRESULT {
        auto* me = static_cast<RequestHeadersObj*>(owner_of(self));
        if (!name || !value) return E_POINTER;
        log({{"call", "HttpRequestHeaders::SetHeader"},
             {"name", utf8(name)},
             {"value", utf8(value)}});
        me->headers_.emplace_back(utf8(name), utf8(value));
        return S_OK;
      };
      t.RemoveHeader = [](abi::HttpRequestHeaders* self, LPCWSTR name) -> HRESULT {
        auto* me = static_cast<RequestHeadersObj*>(owner_of(self));
        if (!name) return E_POINTER;
        const std::string wanted = lower(utf8(name));
        // Drops every header of that name, in whatever case. Removing a name that is not there
        // also answers S_OK.
        std::erase_if(me->headers_, [&](auto& h) { return lower(h.first) == wanted; });
        return S_OK;
      };
      t.GetIterator = [](abi::HttpRequestHeaders* self,
                         abi::HttpHeadersIterator** iterator) -> HRESULT {
        auto* me = static_cast<RequestHeadersObj*>(owner_of(self));
        check_thread("HttpRequestHeaders::GetIterator");
        if (!iterator) return E_POINTER;
        *iterator = (new HeadersIteratorObj(me->headers_))->iface();
        return S_OK;
      };
      return t;
    }();
    face_ = {&table, this};
  }
  void* find(REFIID iid) override {
    return iid == IID_IUnknown || iid == abi::HttpRequestHeaders::iid ? &face_ : nullptr;
  }
  abi::HttpRequestHeaders* iface() { return reinterpret_cast<abi::HttpRequestHeaders*>(&face_); }

 private:
  HeaderList matching(const std::string& name) const {
    HeaderList out;
    const std::string wanted = lower(name);
    // The order of the list is kept, so the joined value and the iterator show the headers as they
    // were given.
    for (const auto& h : headers_) {
      if (lower(h.first) == wanted) out.push_back(h);
    }
    return out;
  }

  Face<abi::HttpRequestHeadersTable> face_{};
  HeaderList headers_;
};

// ---- resource requests and responses --------------------------------------------------------

class RequestObj final : public Object {
 public:
  // The headers object is created together with the request and shared from then on: get_Headers
  // hands out this very object, so what the host changes there is seen by the next reader.
  RequestObj(std::string given_uri, std::string given_method, HeaderList given_headers,
             std::optional<std::string> given_body)
      : Object("WebResourceRequest"),
        uri_(std::move(given_uri)),
        method_(std::move(given_method)),
        headers_(Held<RequestHeadersObj>::adopt(new RequestHeadersObj(std::move(given_headers)))) {
    // A request without a body keeps a null stream, and get_Content then answers S_OK with null,
    // so the host must check the pointer. SHCreateMemStream copies the bytes and returns a counted
    // stream, which is adopted without another AddRef.
    if (given_body) {
      content_ = Held<IStream>::adopt(
          ::SHCreateMemStream(reinterpret_cast<const BYTE*>(given_body->data()),
                              static_cast<UINT>(given_body->size())));
    }
    static const abi::WebResourceRequestTable table = [] {
      abi::WebResourceRequestTable t{};
      fill_unknown<abi::WebResourceRequest>(t);
      t.get_Uri = [](abi::WebResourceRequest* self, LPWSTR* uri) -> HRESULT {
        check_thread("WebResourceRequest::get_Uri");
        if (!uri) return E_POINTER;
        *uri = co_string(static_cast<RequestObj*>(owner_of(self))->uri_);
        return S_OK;
      };
      t.put_Uri = [](abi::WebResourceRequest* self, LPCWSTR uri) -> HRESULT {
        log({{"call", "WebResourceRequest::put_Uri"}, {"uri", utf8(uri)}});
        static_cast<RequestObj*>(owner_of(self))->uri_ = utf8(uri);
        return S_OK;
      };
      t.get_Method = [](abi::WebResourceRequest* self, LPWSTR* method) -> HRESULT {
        check_thread("WebResourceRequest::get_Method");
        if (!method) return E_POINTER;
        *method = co_string(static_cast<RequestObj*>(owner_of(self))->method_);
        return S_OK;
      };
      t.put_Method = [](abi::WebResourceRequest* self, LPCWSTR method) -> HRESULT {
        log({{"call", "WebResourceRequest::put_Method"}, {"method", utf8(method)}});
        static_cast<RequestObj*>(owner_of(self))->method_ = utf8(method);
        return S_OK;
      };
      t.get_Content = [](abi::WebResourceRequest* self, IStream** content) -> HRESULT {
        check_thread("WebResourceRequest::get_Content");
        if (!content) return E_POINTER;
        auto& held = static_cast<RequestObj*>(owner_of(self))->content_;
        *content = held.get();
        // The caller gets a reference of its own but the same stream, and with it the same read
        // position: what it reads is gone for the next reader unless someone seeks back.
        if (*content) (*content)->AddRef();
        return S_OK;
      };
      t.put_Content = [](abi::WebResourceRequest* self, IStream* content) -> HRESULT {
        log({{"call", "WebResourceRequest::put_Content"}});
        // Takes the new reference before the old stream is released, so putting the stream that is
        // already there is fine. Null removes the body.
        static_cast<RequestObj*>(owner_of(self))->content_ = Held<IStream>::ref(content);
        return S_OK;
      };
      t.get_Headers = [](abi::WebResourceRequest* self,
                         abi::HttpRequestHeaders** headers) -> HRESULT {
        check_thread("WebResourceRequest::get_Headers");
        if (!headers) return E_POINTER;
        auto& held = static_cast<RequestObj*>(owner_of(self))->headers_;
        // Counted for the caller before the pointer leaves; the request keeps its own reference.
        held->AddRef();
        *headers = held->iface();
        return S_OK;
      };
      return t;
    }();
    face_ = {&table, this};
  }
  void* find(REFIID iid) override {
    return iid == IID_IUnknown || iid == abi::WebResourceRequest::iid ? &face_ : nullptr;
  }
  abi::WebResourceRequest* iface() { return reinterpret_cast<abi::WebResourceRequest*>(&face_); }

 private:
  Face<abi::WebResourceRequestTable> face_{};
  std::string uri_;
  std::string method_;
  Held<RequestHeadersObj> headers_;
  Held<IStream> content_;
};

// A response made through the environment's CreateWebResourceResponse. The host sets it up and
// puts it on a request's arguments; its content is read only when that request is finished, so the
// host can go on changing it until then.
class ResponseObj final : public Object {
 public:
  ResponseObj(IStream* given_content, int given_status, std::string given_reason,
              std::string given_headers)
      : Object("WebResourceResponse"),
        content_(Held<IStream>::ref(given_content)),
        status_(given_status),
        reason_(std::move(given_reason)),
        headers_(std::move(given_headers)) {
    static const abi::WebResourceResponseTable table = [] {
      abi::WebResourceResponseTable t{};
      fill_unknown<abi::WebResourceResponse>(t);
      t.get_Content = [](abi::WebResourceResponse* self, IStream** content) -> HRESULT {
        if (!content) return E_POINTER;
        auto& held = static_cast<ResponseObj*>(owner_of(self))->content_;
        *content = held.get();
        if (*content) (*content)->AddRef();
        return S_OK;
      };
      t.put_Content = [](abi::WebResourceResponse* self, IStream* content) -> HRESULT {
        static_cast<ResponseObj*>(owner_of(self))->content_ = Held<IStream>::ref(content);
        return S_OK;
      };
      // Slots count from 0 with the three of IUnknown first, so this table's own start at 3: the
      // content's get and put are 3 and 4, and the headers are 5. The number matters only for the
      // fault line, which names the slot that was called.
      fill_reserved<5>(t.get_Headers);
      t.get_StatusCode = [](abi::WebResourceResponse* self, int* status) -> HRESULT {
        if (!status) return E_POINTER;
        *status = static_cast<ResponseObj*>(owner_of(self))->status_;
        return S_OK;
      };
      t.put_StatusCode = [](abi::WebResourceResponse* self, int status) -> HRESULT {
        static_cast<ResponseObj*>(owner_of(self))->status_ = status;
        return S_OK;
      };
      t.get_ReasonPhrase = [](abi::WebResourceResponse* self, LPWSTR* reason) -> HRESULT {
        if (!reason) return E_POINTER;
        *reason = co_string(static_cast<ResponseObj*>(owner_of(self))->reason_);
        return S_OK;
      };
      t.put_ReasonPhrase = [](abi::WebResourceResponse* self, LPCWSTR reason) -> HRESULT {
        static_cast<ResponseObj*>(owner_of(self))->reason_ = utf8(reason);
        return S_OK;
      };
      return t;
    }();
    face_ = {&table, this};
  }
  void* find(REFIID iid) override {
    return iid == IID_IUnknown || iid == abi::WebResourceResponse::iid ? &face_ : nullptr;
  }
  abi::WebResourceResponse* iface() { return reinterpret_cast<abi::WebResourceResponse*>(&face_); }

  // What the page receives: the engine reads the body once, from the stream's position.
  json delivered() {
    // The stream is read from where it stands and is not rewound. A host that wrote the body and
    // left the position at the end delivers an empty one, and a second call would find the stream
    // used up.
    return {{"status", status_},
            {"reason", reason_},
            {"headers", headers_},
            {"body", read_stream(content_.get())}};
  }

 private:
  Face<abi::WebResourceResponseTable> face_{};
  Held<IStream> content_;
  int status_;
  std::string reason_;
  std::string headers_;
};

// The response object a host put, when it is one of the double's (the engine accepts only
// responses its environment made).
ResponseObj* as_response(abi::WebResourceResponse* response) {
  if (!response) return nullptr;
  auto* face = reinterpret_cast<Face<void>*>(response);
  return dynamic_cast<ResponseObj*>(face->owner);
}

// ---- event arguments ------------------------------------------------------------------------

class NavigationStartingArgsObj final : public Object {
 public:
  NavigationStartingArgsObj(std::string given_uri, bool given_user, bool given_redirected,
                            std::uint64_t given_id)
      : Object("NavigationStartingEventArgs"),
        uri_(std::move(given_uri)),
        user_(given_user),
        redirected_(given_redirected),
        id_(given_id) {
    static const abi::NavigationStartingArgsTable table = [] {
      abi::NavigationStartingArgsTable t{};
      fill_unknown<abi::NavigationStartingArgs>(t);
      t.get_Uri = [](abi::NavigationStartingArgs* self, LPWSTR* uri) -> HRESULT {
        if (!uri) return E_POINTER;
        *uri = co_string(static_cast<NavigationStartingArgsObj*>(owner_of(self))->uri_);
        return S_OK;
      };
      t.get_IsUserInitiated = [](abi::NavigationStartingArgs* self, BOOL* value) -> HRESULT {
        if (!value) return E_POINTER;
        *value = static_cast<NavigationStartingArgsObj*>(owner_of(self))->user_;
        return S_OK;
      };
      t.get_IsRedirected = [](abi::NavigationStartingArgs* self, BOOL* value) -> HRESULT {
        if (!value) return E_POINTER;
        *value = static_cast<NavigationStartingArgsObj*>(owner_of(self))->redirected_;
        return S_OK;
      };
      t.get_RequestHeaders = [](abi::NavigationStartingArgs*,
                                abi::HttpRequestHeaders** headers) -> HRESULT {
        // A new, empty list on every call, which is not stored. Headers the host sets on it show
        // up in the log but reach no request.
        if (!headers) return E_POINTER;
        *headers = (new RequestHeadersObj({}))->iface();
        return S_OK;
      };
      t.get_Cancel = [](abi::NavigationStartingArgs* self, BOOL* cancel) -> HRESULT {
        if (!cancel) return E_POINTER;
        *cancel = static_cast<NavigationStartingArgsObj*>(owner_of(self))->cancel_;
        return S_OK;
      };
      t.put_Cancel = [](abi::NavigationStartingArgs* self, BOOL cancel) -> HRESULT {
        check_thread("NavigationStartingEventArgs::put_Cancel");
        // Any nonzero BOOL counts as true. The last call wins, so a later handler can take back an
        // earlier one's cancel.
        static_cast<NavigationStartingArgsObj*>(owner_of(self))->cancel_ = cancel != FALSE;
        return S_OK;
      };
      t.get_NavigationId = [](abi::NavigationStartingArgs* self, UINT64* id) -> HRESULT {
        if (!id) return E_POINTER;
        *id = static_cast<NavigationStartingArgsObj*>(owner_of(self))->id_;
        return S_OK;
      };
      return t;
    }();
    face_ = {&table, this};
  }
  void* find(REFIID iid) override {
    return iid == IID_IUnknown || iid == abi::NavigationStartingArgs::iid ? &face_ : nullptr;
  }
  abi::NavigationStartingArgs* iface() {
    return reinterpret_cast<abi::NavigationStartingArgs*>(&face_);
  }
  bool cancelled() const { return cancel_; }

 private:
  Face<abi::NavigationStartingArgsTable> face_{};
  std::string uri_;
  bool user_;
  bool redirected_;
  std::uint64_t id_;
  bool cancel_ = false;
};

// A page's wish for a new window. The host answers inside the handler or takes a deferral and
// answers later; until that is completed the view keeps these arguments in pending_windows_, and
// outcome() is read once at the end.
class NewWindowArgsObj final : public Object {
 public:
  NewWindowArgsObj(std::string given_uri, bool given_user, std::function<void()> given_on_deferred)
      : Object("NewWindowRequestedEventArgs"),
        uri_(std::move(given_uri)),
        user_(given_user),
        on_deferred_(std::move(given_on_deferred)) {
    static const abi::NewWindowRequestedArgsTable table = [] {
      abi::NewWindowRequestedArgsTable t{};
      fill_unknown<abi::NewWindowRequestedArgs>(t);
      t.get_Uri = [](abi::NewWindowRequestedArgs* self, LPWSTR* uri) -> HRESULT {
        if (!uri) return E_POINTER;
        *uri = co_string(static_cast<NewWindowArgsObj*>(owner_of(self))->uri_);
        return S_OK;
      };
      t.put_NewWindow = [](abi::NewWindowRequestedArgs* self, abi::WebView* view) -> HRESULT {
        log({{"call", "NewWindowRequestedEventArgs::put_NewWindow"}});
        // Holds the view the host offers until the arguments go, so the host may release its own
        // reference after the call.
        static_cast<NewWindowArgsObj*>(owner_of(self))->new_window_ = Held<abi::WebView>::ref(view);
        return S_OK;
      };
      t.get_NewWindow = [](abi::NewWindowRequestedArgs* self, abi::WebView** view) -> HRESULT {
        if (!view) return E_POINTER;
        auto& held = static_cast<NewWindowArgsObj*>(owner_of(self))->new_window_;
        *view = held.get();
        if (*view) (*view)->AddRef();
        return S_OK;
      };
      t.put_Handled = [](abi::NewWindowRequestedArgs* self, BOOL handled) -> HRESULT {
        check_thread("NewWindowRequestedEventArgs::put_Handled");
        static_cast<NewWindowArgsObj*>(owner_of(self))->handled_ = handled != FALSE;
        return S_OK;
      };
      t.get_Handled = [](abi::NewWindowRequestedArgs* self, BOOL* handled) -> HRESULT {
        if (!handled) return E_POINTER;
        *handled = static_cast<NewWindowArgsObj*>(owner_of(self))->handled_;
        return S_OK;
      };
      t.get_IsUserInitiated = [](abi::NewWindowRequestedArgs* self, BOOL* value) -> HRESULT {
        if (!value) return E_POINTER;
        *value = static_cast<NewWindowArgsObj*>(owner_of(self))->user_;
        return S_OK;
      };
      t.GetDeferral = [](abi::NewWindowRequestedArgs* self, abi::Deferral** deferral) -> HRESULT {
        auto* me = static_cast<NewWindowArgsObj*>(owner_of(self));
        if (!deferral) return E_POINTER;
        // One deferral for each event: a second request is refused, even after the first was
        // completed.
        if (me->deferral_) return kClosed;
        me->deferral_ =
            Held<DeferralObj>::adopt(new DeferralObj("NewWindowRequested", me->on_deferred_));
        // Two references exist now. The host gets one, and the arguments keep the other so that
        // waiting() can still ask for done() after the host has released its own.
        me->deferral_->AddRef();
        *deferral = me->deferral_->iface();
        return S_OK;
      };
      return t;
    }();
    face_ = {&table, this};
  }
  void* find(REFIID iid) override {
    return iid == IID_IUnknown || iid == abi::NewWindowRequestedArgs::iid ? &face_ : nullptr;
  }
  abi::NewWindowRequestedArgs* iface() {
    return reinterpret_cast<abi::NewWindowRequestedArgs*>(&face_);
  }
  // False without a deferral and after Complete. The view asks right after the handlers return, to
  // choose between finishing at once and waiting for the callback.
  bool waiting() const { return deferral_ && !deferral_->done(); }
  json outcome() const {
    // Not handled and no web view given: the engine opens a window of its own.
    return {{"handled", handled_},
            {"new_window_given", static_cast<bool>(new_window_)},
            {"engine_window_opened", !handled_ && !new_window_}};
  }

 private:
  Face<abi::NewWindowRequestedArgsTable> face_{};
  std::string uri_;
  bool user_;
  std::function<void()> on_deferred_;
  bool handled_ = false;
  Held<abi::WebView> new_window_;
  Held<DeferralObj> deferral_;
};

// One request offered to the host. It may put a response in the handler, or take a deferral and
// put it later; when the view calls finish(), the answer is fixed. No response means that the host
// let the request pass.
class ResourceArgsObj final : public Object {
 public:
  ResourceArgsObj(RequestObj* given_request, abi::ResourceContext given_context,
                  std::function<void()> given_on_deferred)
      : Object("WebResourceRequestedEventArgs"),
        request_(Held<RequestObj>::ref(given_request)),
        context_(given_context),
        on_deferred_(std::move(given_on_deferred)) {
    static const abi::WebResourceRequestedArgsTable table = [] {
      abi::WebResourceRequestedArgsTable t{};
      fill_unknown<abi::WebResourceRequestedArgs>(t);
      t.get_Request = [](abi::WebResourceRequestedArgs* self,
                         abi::WebResourceRequest** request) -> HRESULT {
        check_thread("WebResourceRequestedEventArgs::get_Request");
        if (!request) return E_POINTER;
        auto& held = static_cast<ResourceArgsObj*>(owner_of(self))->request_;
        held->AddRef();
        *request = held->iface();
        return S_OK;
      };
      t.get_Response = [](abi::WebResourceRequestedArgs* self,
                          abi::WebResourceResponse** response) -> HRESULT {
        if (!response) return E_POINTER;
        auto& held = static_cast<ResourceArgsObj*>(owner_of(self))->response_;
        *response = held.get();
        if (*response) (*response)->AddRef();
        return S_OK;
      };
      t.put_Response = [](abi::WebResourceRequestedArgs* self,
                          abi::WebResourceResponse* response) -> HRESULT {
        check_thread("WebResourceRequestedEventArgs::put_Response");
        auto* me = static_cast<ResourceArgsObj*>(owner_of(self));
        // Without this a host that answers too late would look successful, although the page had
        // already been given its result.
        if (me->finished_) {
          fault("a response was put after the request was answered");
          return kClosed;
        }
        if (response && !as_response(response)) {
          fault("a response not made by the environment was put");
          return E_INVALIDARG;
        }
        // Replaces an earlier response, whose reference is released. Null takes the answer back,
        // and the request then counts as not answered.
        me->response_ = Held<abi::WebResourceResponse>::ref(response);
        return S_OK;
      };
      t.GetDeferral = [](abi::WebResourceRequestedArgs* self, abi::Deferral** deferral) -> HRESULT {
        auto* me = static_cast<ResourceArgsObj*>(owner_of(self));
        if (!deferral) return E_POINTER;
        // As for new windows, one deferral for each request; a second one is refused.
        if (me->deferral_) return kClosed;
        me->deferral_ =
            Held<DeferralObj>::adopt(new DeferralObj("WebResourceRequested", me->on_deferred_));
        me->deferral_->AddRef();
        *deferral = me->deferral_->iface();
        return S_OK;
      };
      t.get_ResourceContext = [](abi::WebResourceRequestedArgs* self,
                                 abi::ResourceContext* context) -> HRESULT {
        if (!context) return E_POINTER;
        *context = static_cast<ResourceArgsObj*>(owner_of(self))->context_;
        return S_OK;
      };
      return t;
    }();
    face_ = {&table, this};
  }
  void* find(REFIID iid) override {
    return iid == IID_IUnknown || iid == abi::WebResourceRequestedArgs::iid ? &face_ : nullptr;
  }
  abi::WebResourceRequestedArgs* iface() {
    return reinterpret_cast<abi::WebResourceRequestedArgs*>(&face_);
  }
  bool waiting() const { return deferral_ && !deferral_->done(); }
  // What the page receives; after this the arguments take no response.
  json finish() {
    // Set before the response is looked at, also when there is none, so a later put_Response is
    // reported in both cases.
    finished_ = true;
    // Becomes JSON null in the log, which sets "the host gave no answer" apart from a response
    // with an empty body.
    if (!response_) return nullptr;
    return as_response(response_.get())->delivered();
  }

 private:
  Face<abi::WebResourceRequestedArgsTable> face_{};
  Held<RequestObj> request_;
  abi::ResourceContext context_;
  std::function<void()> on_deferred_;
  Held<abi::WebResourceResponse> response_;
  Held<DeferralObj> deferral_;
  bool finished_ = false;
};

// A message from the page, held as JSON text and handed out in two ways: as it is, or as a plain
// string when the JSON is a string. The text comes straight from the test's command and is not
// checked when the object is made.
class MessageArgsObj final : public Object {
 public:
  MessageArgsObj(std::string given_source, std::string given_json_text)
      : Object("WebMessageReceivedEventArgs"),
        source_(std::move(given_source)),
        json_(std::move(given_json_text)) {
    static const abi::WebMessageReceivedArgsTable table = [] {
      abi::WebMessageReceivedArgsTable t{};
      fill_unknown<abi::WebMessageReceivedArgs>(t);
      t.get_Source = [](abi::WebMessageReceivedArgs* self, LPWSTR* source) -> HRESULT {
        if (!source) return E_POINTER;
        *source = co_string(static_cast<MessageArgsObj*>(owner_of(self))->source_);
        return S_OK;
      };
      t.get_WebMessageAsJson = [](abi::WebMessageReceivedArgs* self, LPWSTR* text) -> HRESULT {
        if (!text) return E_POINTER;
        *text = co_string(static_cast<MessageArgsObj*>(owner_of(self))->json_);
        return S_OK;
      };
      t.TryGetWebMessageAsString = [](abi::WebMessageReceivedArgs* self, LPWSTR* text) -> HRESULT {
        if (!text) return E_POINTER;
        *text = nullptr;
        // Parsed without exceptions, since none may leave a COM call. The text "hi" with its
        // quotes gives hi; an object, a number or broken JSON gives E_INVALIDARG, with the out
        // pointer already set to null.
        auto parsed =
            json::parse(static_cast<MessageArgsObj*>(owner_of(self))->json_, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_string()) return E_INVALIDARG;
        *text = co_string(parsed.get<std::string>());
        return S_OK;
      };
      return t;
    }();
    face_ = {&table, this};
  }
  void* find(REFIID iid) override {
    return iid == IID_IUnknown || iid == abi::WebMessageReceivedArgs::iid ? &face_ : nullptr;
  }
  abi::WebMessageReceivedArgs* iface() {
    return reinterpret_cast<abi::WebMessageReceivedArgs*>(&face_);
  }

 private:
  Face<abi::WebMessageReceivedArgsTable> face_{};
  std::string source_;
  std::string json_;
};

// A process failure; with a reason, as a runtime that tells it (…EventArgs2), else as an older
// one.
class ProcessFailedArgsObj final : public Object {
 public:
  // The reason is optional on purpose: it decides which interfaces find() answers for, so a test
  // can play both kinds of runtime with one class.
  ProcessFailedArgsObj(abi::ProcessFailedKind given_kind,
                       std::optional<abi::ProcessFailedReason> given_reason)
      : Object("ProcessFailedEventArgs"), kind_(given_kind), reason_(given_reason) {
    static const abi::ProcessFailedArgs2Table table = [] {
      abi::ProcessFailedArgs2Table t{};
      fill_unknown<abi::ProcessFailedArgs2>(t);
      t.get_ProcessFailedKind = [](abi::ProcessFailedArgs2* self,
                                   abi::ProcessFailedKind* kind) -> HRESULT {
        if (!kind) return E_POINTER;
        *kind = static_cast<ProcessFailedArgsObj*>(owner_of(self))->kind_;
        return S_OK;
      };
      t.get_Reason = [](abi::ProcessFailedArgs2* self,
                        abi::ProcessFailedReason* reason) -> HRESULT {
        if (!reason) return E_POINTER;
        *reason = *static_cast<ProcessFailedArgsObj*>(owner_of(self))->reason_;
        return S_OK;
      };
      return t;
    }();
    face_ = {&table, this};
  }
  void* find(REFIID iid) override {
    // get_Reason reads the optional without a check, so the later interface is given out only when
    // there is a reason. One table serves both, as the later interface adds its slot at the end.
    const bool second = iid == abi::ProcessFailedArgs2::iid && reason_.has_value();
    return iid == IID_IUnknown || iid == abi::ProcessFailedArgs::iid || second ? &face_ : nullptr;
  }
  abi::ProcessFailedArgs* iface() { return reinterpret_cast<abi::ProcessFailedArgs*>(&face_); }

 private:
  Face<abi::ProcessFailedArgs2Table> face_{};
  abi::ProcessFailedKind kind_;
  std::optional<abi::ProcessFailedReason> reason_;
};

// A page's permission request: the host reads what is asked for and by whom, and sets the
// answer; a deferral is not offered (the host answers at once).
class PermissionRequestedArgsObj final : public Object {
 public:
  PermissionRequestedArgsObj(int given_kind, std::string given_uri, bool by_user)
      : Object("PermissionRequestedEventArgs"),
        kind_(given_kind),
        uri_(std::move(given_uri)),
        by_user_(by_user) {
    static const abi::PermissionRequestedArgsTable table = [] {
      abi::PermissionRequestedArgsTable t{};
      fill_unknown<abi::PermissionRequestedArgs>(t);
      // Reserved, so a host that asks for a deferral gets E_NOTIMPL and a fault line, not an
      // object whose completion nobody waits for.
      fill_reserved<8>(t.GetDeferral);
      t.get_Uri = [](abi::PermissionRequestedArgs* self, LPWSTR* uri) -> HRESULT {
        if (!uri) return E_POINTER;
        *uri = co_string(me(self)->uri_);
        return S_OK;
      };
      t.get_PermissionKind = [](abi::PermissionRequestedArgs* self,
                                abi::PermissionKind* kind) -> HRESULT {
        if (!kind) return E_POINTER;
        *kind = static_cast<abi::PermissionKind>(me(self)->kind_);
        return S_OK;
      };
      t.get_IsUserInitiated = [](abi::PermissionRequestedArgs* self, BOOL* value) -> HRESULT {
        if (!value) return E_POINTER;
        *value = me(self)->by_user_ ? TRUE : FALSE;
        return S_OK;
      };
      t.get_State = [](abi::PermissionRequestedArgs* self, abi::PermissionState* state) -> HRESULT {
        if (!state) return E_POINTER;
        *state = me(self)->state_;
        return S_OK;
      };
      t.put_State = [](abi::PermissionRequestedArgs* self, abi::PermissionState state) -> HRESULT {
        // Keeps state_ within the three values that outcome() uses as an index. A refused value
        // leaves the earlier answer and the count as they were.
        if (state != abi::PermissionState::kDefault && state != abi::PermissionState::kAllow &&
            state != abi::PermissionState::kDeny) {
          fault("a permission state out of range", {{"state", static_cast<int>(state)}});
          return E_INVALIDARG;
        }
        me(self)->state_ = state;
        // Counted so that a test can tell a host that chose "default" from one that set nothing:
        // both show the state "default", but with 1 and 0 answers.
        me(self)->answers_ += 1;
        return S_OK;
      };
      return t;
    }();
    face_ = {&table, this};
  }
  void* find(REFIID iid) override {
    return iid == IID_IUnknown || iid == abi::PermissionRequestedArgs::iid ? &face_ : nullptr;
  }
  abi::PermissionRequestedArgs* iface() {
    return reinterpret_cast<abi::PermissionRequestedArgs*>(&face_);
  }
  // What the request came to: the state, as the engine would act on it, and how often the
  // host set one.
  json outcome() const {
    // The order has to follow the numeric values of the states, since the state itself is the
    // index.
    static const char* const names[] = {"default", "allow", "deny"};
    return {{"state", names[static_cast<int>(state_)]}, {"answers", answers_}};
  }

 private:
  static PermissionRequestedArgsObj* me(abi::PermissionRequestedArgs* self) {
    return static_cast<PermissionRequestedArgsObj*>(owner_of(self));
  }
  Face<abi::PermissionRequestedArgsTable> face_{};
  int kind_;
  std::string uri_;
  bool by_user_;
  abi::PermissionState state_ = abi::PermissionState::kDefault;
  int answers_ = 0;
};

// The question put to the host about a certificate. The handlers set the action during the call,
// as no deferral is offered, and the view reads action() right after them.
class CertificateErrorArgsObj final : public Object {
 public:
  explicit CertificateErrorArgsObj(std::string given_uri)
      : Object("ServerCertificateErrorDetectedEventArgs"), uri_(std::move(given_uri)) {
    static const abi::ServerCertificateErrorArgsTable table = [] {
      abi::ServerCertificateErrorArgsTable t{};
      fill_unknown<abi::ServerCertificateErrorArgs>(t);
      // The error, the certificate and the deferral are not played; a host that asks for one of
      // them gets E_NOTIMPL and leaves a fault line with the slot's number.
      fill_reserved<3>(t.get_ErrorStatus);
      fill_reserved<5>(t.get_ServerCertificate);
      fill_reserved<8>(t.GetDeferral);
      t.get_RequestUri = [](abi::ServerCertificateErrorArgs* self, LPWSTR* uri) -> HRESULT {
        if (!uri) return E_POINTER;
        *uri = co_string(me(self)->uri_);
        return S_OK;
      };
      t.get_Action = [](abi::ServerCertificateErrorArgs* self,
                        abi::ServerCertificateErrorAction* action) -> HRESULT {
        if (!action) return E_POINTER;
        *action = me(self)->action_;
        return S_OK;
      };
      t.put_Action = [](abi::ServerCertificateErrorArgs* self,
                        abi::ServerCertificateErrorAction action) -> HRESULT {
        // The accepted values 0 to 2 are the indices of the names in action(). Anything else is
        // reported and the earlier action stays.
        if (static_cast<int>(action) < 0 || static_cast<int>(action) > 2) {
          fault("a certificate error action out of range", {{"action", static_cast<int>(action)}});
          return E_INVALIDARG;
        }
        me(self)->action_ = action;
        return S_OK;
      };
      return t;
    }();
    face_ = {&table, this};
  }
  void* find(REFIID iid) override {
    return iid == IID_IUnknown || iid == abi::ServerCertificateErrorArgs::iid ? &face_ : nullptr;
  }
  abi::ServerCertificateErrorArgs* iface() {
    return reinterpret_cast<abi::ServerCertificateErrorArgs*>(&face_);
  }
  std::string action() const {
    // Listed by numeric value: 0, 1, 2. An untouched object gives "default", because action_
    // starts there.
    static const char* const names[] = {"always_allow", "cancel", "default"};
    return names[static_cast<int>(action_)];
  }

 private:
  static CertificateErrorArgsObj* me(abi::ServerCertificateErrorArgs* self) {
    return static_cast<CertificateErrorArgsObj*>(owner_of(self));
  }
  Face<abi::ServerCertificateErrorArgsTable> face_{};
  std::string uri_;
  abi::ServerCertificateErrorAction action_ = abi::ServerCertificateErrorAction::kDefault;
};

// Tells the host that a document begins to load. The id is the one its NavigationStarting had, and
// the flag says whether it is the engine's error page: error_page() passes true, commit() false.
class ContentLoadingArgsObj final : public Object {
 public:
  ContentLoadingArgsObj(std::uint64_t given_id, bool error_page)
      : Object("ContentLoadingEventArgs"), id_(given_id), error_page_(error_page) {
    static const abi::ContentLoadingArgsTable table = [] {
      abi::ContentLoadingArgsTable t{};
      fill_unknown<abi::ContentLoadingArgs>(t);
      t.get_IsErrorPage = [](abi::ContentLoadingArgs* self, BOOL* value) -> HRESULT {
        if (!value) return E_POINTER;
        *value = static_cast<ContentLoadingArgsObj*>(owner_of(self))->error_page_ ? TRUE : FALSE;
        return S_OK;
      };
      t.get_NavigationId = [](abi::ContentLoadingArgs* self, UINT64* id) -> HRESULT {
        if (!id) return E_POINTER;
        *id = static_cast<ContentLoadingArgsObj*>(owner_of(self))->id_;
        return S_OK;
      };
      return t;
    }();
    face_ = {&table, this};
  }
  void* find(REFIID iid) override {
    return iid == IID_IUnknown || iid == abi::ContentLoadingArgs::iid ? &face_ : nullptr;
  }
  abi::ContentLoadingArgs* iface() { return reinterpret_cast<abi::ContentLoadingArgs*>(&face_); }

 private:
  Face<abi::ContentLoadingArgsTable> face_{};
  std::uint64_t id_;
  bool error_page_;
};

// The end of a navigation; one object answers both versions of the interface (the later one
// only adds the answer's HTTP status).
class NavigationCompletedArgsObj final : public Object {
 public:
  // The view passes error and status as plain numbers. A failure before any answer has status 0,
  // and an answer with an error status has success false with error 0, so the host needs both to
  // tell them apart.
  NavigationCompletedArgsObj(std::uint64_t id, bool success, int error, int status)
      : Object("NavigationCompletedEventArgs"),
        id_(id),
        success_(success),
        error_(error),
        status_(status) {
    static const abi::NavigationCompletedArgs2Table table = [] {
      abi::NavigationCompletedArgs2Table t{};
      fill_unknown<abi::NavigationCompletedArgs2>(t);
      t.get_IsSuccess = [](abi::NavigationCompletedArgs2* self, BOOL* value) -> HRESULT {
        if (!value) return E_POINTER;
        *value = me(self)->success_ ? TRUE : FALSE;
        return S_OK;
      };
      t.get_WebErrorStatus = [](abi::NavigationCompletedArgs2* self,
                                abi::WebErrorStatus* value) -> HRESULT {
        if (!value) return E_POINTER;
        *value = static_cast<abi::WebErrorStatus>(me(self)->error_);
        return S_OK;
      };
      t.get_NavigationId = [](abi::NavigationCompletedArgs2* self, UINT64* value) -> HRESULT {
        if (!value) return E_POINTER;
        *value = me(self)->id_;
        return S_OK;
      };
      t.get_HttpStatusCode = [](abi::NavigationCompletedArgs2* self, int* value) -> HRESULT {
        if (!value) return E_POINTER;
        *value = me(self)->status_;
        return S_OK;
      };
      return t;
    }();
    face_ = {&table, this};
  }
  void* find(REFIID iid) override {
    // The later table starts with the slots of the earlier one, so a host that knows only the
    // first version can use the same pointer.
    return iid == IID_IUnknown || iid == abi::NavigationCompletedArgs::iid ||
                   iid == abi::NavigationCompletedArgs2::iid
               ? &face_
               : nullptr;
  }
  abi::NavigationCompletedArgs* iface() {
    return reinterpret_cast<abi::NavigationCompletedArgs*>(&face_);
  }

 private:
  static NavigationCompletedArgsObj* me(abi::NavigationCompletedArgs2* self) {
    return static_cast<NavigationCompletedArgsObj*>(owner_of(self));
  }
  Face<abi::NavigationCompletedArgs2Table> face_{};
  std::uint64_t id_;
  bool success_;
  int error_;
  int status_;
};

// ---- settings -------------------------------------------------------------------------------

// The settings, with their accelerator keys (ICoreWebView2Settings3): one table serves both, as
// the engine's object has it.
class SettingsObj final : public Object {
 public:
  // Only the put slots are played. They check the thread, log the value and keep nothing, so a
  // test reads the host's choices from the log, and a host that reads a setting back hits a
  // reserved slot.
  SettingsObj() : Object("Settings") {
    static const abi::Settings3Table table = [] {
      abi::Settings3Table t{};
      fill_unknown<abi::Settings3>(t);
      // The number given is that of the first slot being filled; in an array each further slot
      // counts up from it. It must match the place in the table, or the fault line names the wrong
      // call.
      fill_reserved<3>(t.slot3);
      fill_reserved<5>(t.slot5);
      fill_reserved<7>(t.slot7);
      fill_reserved<9>(t.slot9);
      fill_reserved<11>(t.slot11);
      fill_reserved<13>(t.slot13);
      t.put_IsScriptEnabled = [](abi::Settings3*, BOOL v) { return put("IsScriptEnabled", v); };
      t.put_IsWebMessageEnabled = [](abi::Settings3*, BOOL v) {
        return put("IsWebMessageEnabled", v);
      };
      t.put_AreDefaultScriptDialogsEnabled = [](abi::Settings3*, BOOL v) {
        return put("AreDefaultScriptDialogsEnabled", v);
      };
      t.put_IsStatusBarEnabled = [](abi::Settings3*, BOOL v) {
        return put("IsStatusBarEnabled", v);
      };
      t.put_AreDevToolsEnabled = [](abi::Settings3*, BOOL v) {
        return put("AreDevToolsEnabled", v);
      };
      t.put_AreDefaultContextMenusEnabled = [](abi::Settings3*, BOOL v) {
        return put("AreDefaultContextMenusEnabled", v);
      };
      fill_reserved<15>(t.slot15_to_23);
      t.put_AreBrowserAcceleratorKeysEnabled = [](abi::Settings3*, BOOL v) {
        return put("AreBrowserAcceleratorKeysEnabled", v);
      };
      return t;
    }();
    face_ = {&table, this};
  }
  void* find(REFIID iid) override {
    return iid == IID_IUnknown || iid == abi::Settings::iid || iid == abi::Settings3::iid ? &face_
                                                                                          : nullptr;
  }
  abi::Settings* iface() { return reinterpret_cast<abi::Settings*>(&face_); }

 private:
  // Shared by all the put slots. The name becomes part of the logged call, as in
  // "Settings::put_IsScriptEnabled", and any nonzero BOOL is logged as true.
  static HRESULT STDMETHODCALLTYPE put(const char* name, BOOL value) {
    check_thread(name);
    log({{"call", std::string("Settings::put_") + name}, {"value", value != FALSE}});
    return S_OK;
  }
  Face<abi::Settings3Table> face_{};
};

// ---- the web view ---------------------------------------------------------------------------

class WebViewObj;
// The one web view whose page the test's commands play; null until a controller exists.
WebViewObj* the_view = nullptr;
// Shared by navigations, new windows, resource requests and document scripts, so an id is not used
// twice in a process. Callbacks that arrive late rely on this: they look their id up and find
// nothing once the entry is gone, even if another view has been made since.
std::uint64_t next_id = 1;

// One resource filter. The kinds mean something only when with_kinds is set; a filter from the
// older call has 0 there and gets no requests of frames.
struct Filter {
  std::string uri;
  abi::ResourceContext context;
  bool with_kinds;
  int kinds;
};

// Plays both sides of a web view. The host's calls enter through the table, pass enter() and are
// logged; the page's side is the public methods, which the test's commands and posted tasks call.
// These fire the host's handlers directly, and what the host defers waits in pending_resources_ or
// pending_windows_ until its deferral is completed. Close ends both sides, but the object itself
// lives on while the host holds a reference to it.
class WebViewObj final : public Object {
 public:
  WebViewObj() : Object("WebView") {
    face_ = {&table(), this};
    // The newest view takes over the test's commands.
    the_view = this;
  }
  ~WebViewObj() override {
    // A later view may have taken the place already; then the pointer is not this object's to
    // reset.
    if (the_view == this) the_view = nullptr;
  }
  void* find(REFIID iid) override {
    // One table serves the web view and its later version (which only adds slots).
    return iid == IID_IUnknown || iid == abi::WebView::iid || iid == abi::WebView14::iid ||
                   iid == abi::WebView19::iid || iid == abi::WebView22::iid
               ? &face_
               : nullptr;
  }
  abi::WebView* iface() { return reinterpret_cast<abi::WebView*>(&face_); }

  // Gives back every reference to the host's handlers and drops what was pending. Work that was
  // still waiting gets no "done" line any more, and a deferral dropped here before Complete is
  // logged as a fault. The flag goes first, so any call the host makes while its objects are being
  // released is refused.
  void close() {
    closed_ = true;
    navigation_starting_.clear();
    content_loading_.clear();
    navigation_completed_.clear();
    process_failed_.clear();
    permission_requested_.clear();
    certificate_error_.clear();
    web_message_.clear();
    new_window_.clear();
    title_changed_.clear();
    resource_requested_.clear();
    pending_resources_.clear();
    pending_windows_.clear();
    unanswered_.reset();
    settings_ = {};
  }

  // ---- the page's side, played from the test's commands ----

  // A top-level navigation: `hops` is the URL and then each redirect's target. `outcome` says
  // how its document's request goes where it is not answered by the host: {"error": web error
  // status} fails it with the engine's error page, {"status": code} answers it with that
  // status, {"certificate": true} has the server present an untrusted certificate.
  void navigation(std::vector<std::string> hops, bool user, json tag,
                  json outcome = json::object()) {
    // A new navigation of the view cancels the one still waiting for its server.
    cancel_unanswered();
    // Shared, because a navigation can outlive this call: it is held by the callback of a deferred
    // document request or by unanswered_. All hops keep the one id taken here.
    auto nav = std::make_shared<Navigation>(
        Navigation{std::move(hops), 0, next_id++, user, tag, std::move(outcome)});
    hop(nav);
  }

  // Ends the navigation still waiting for its server, as cancelled.
  void cancel_unanswered() {
    // Taken out of the member first. The handlers called by completed() may run code that comes
    // back here, and they must find nothing left to cancel.
    if (auto waiting = std::exchange(unanswered_, nullptr)) {
      finish(*waiting, "cancelled");
      completed(*waiting, false, kCanceled, 0);
    }
  }

  // While the network is down (a web error status; null: up again), every navigation that the
  // host does not answer itself fails with it.
  void set_network(json error) { network_error_ = std::move(error); }
  // While the servers keep silent, a navigation that the host does not answer itself stays
  // started, its request sent, without a document or an end until another one replaces it.
  void set_silent(bool silent) { silent_ = silent; }

  void new_window(const std::string& uri, bool user, json tag) {
    const std::uint64_t id = next_id++;
    // The callback carries only the id, not the arguments or the view. It runs later from the
    // message queue, when the view may be gone and the entry already dropped; holding the
    // arguments would also tie them and their deferral into a cycle.
    auto args = Held<NewWindowArgsObj>::adopt(new NewWindowArgsObj(uri, user, [id] {
      if (the_view) the_view->finish_new_window(id);
    }));
    // Stored before the handlers run. A handler may complete its deferral and then run a message
    // loop of its own, in which the posted callback already looks for this entry.
    pending_windows_[id] = {args, tag};
    new_window_.fire(iface(), args->iface());
    // Finishes at once unless a deferral is open. If the callback has been here before, the entry
    // is gone and the second call does nothing.
    if (!args->waiting()) finish_new_window(id);
  }

  void resource(const std::string& uri, const std::string& method, HeaderList headers,
                std::optional<std::string> body, abi::ResourceContext context, bool from_frame,
                std::function<void(json)> done) {
    // A request reaches the host when one filter fits its URL, its context and, for a frame, its
    // source kind. The first that fits is enough: which one it was makes no difference, and
    // overlapping filters do not offer a request twice.
    const Filter* match = nullptr;
    for (const auto& f : filters_) {
      if (!wildcard(f.uri, uri)) continue;
      // kAll on the filter's side fits every context; otherwise the two must be equal.
      if (f.context != abi::ResourceContext::kAll && f.context != context) continue;
      // Requests of frames reach only filters that name the document source kind.
      if (from_frame && !(f.with_kinds && (f.kinds & 1))) continue;
      match = &f;
      break;
    }
    // A filter without a handler counts for nothing: the request goes out to the network. The
    // "request" line is the sign that the host was not asked, and done() is called before this
    // returns.
    if (!match || resource_requested_.size() == 0) {
      log({{"request", {{"uri", uri}, {"method", method}}}});
      done(json{{"sent", true}});
      return;
    }
    const std::uint64_t id = next_id++;
    // The arguments take a reference of their own to the request, so the local one may end with
    // this call even if the host answers later.
    auto request = Held<RequestObj>::adopt(new RequestObj(uri, method, std::move(headers), body));
    auto args = Held<ResourceArgsObj>::adopt(new ResourceArgsObj(request.get(), context, [id] {
      if (the_view) the_view->finish_resource(id);
    }));
    // As with new windows, the entry must be there before the handlers run. It also keeps the
    // callback that continues the navigation or writes the command's result.
    pending_resources_[id] = {args, uri, method, std::move(done)};
    resource_requested_.fire(iface(), args->iface());
    // Without an open deferral the response is taken here, inside the call, so done() has run by
    // the time this returns.
    if (!args->waiting()) finish_resource(id);
  }

  void message(const std::string& source, const std::string& text) {
    auto args = Held<MessageArgsObj>::adopt(new MessageArgsObj(source, text));
    web_message_.fire(iface(), args->iface());
  }

  void title(const std::string& text) {
    // Set before the event, which carries no arguments: the handler is expected to ask
    // get_DocumentTitle for the text.
    title_ = text;
    title_changed_.fire(iface(), static_cast<IUnknown*>(nullptr));
  }

  json permission(int kind, const std::string& uri, bool by_user) {
    auto args = Held<PermissionRequestedArgsObj>::adopt(
        new PermissionRequestedArgsObj(kind, uri.empty() ? source_ : uri, by_user));
    permission_requested_.fire(iface(), args->iface());
    // Read straight after the handlers, as no deferral can be open. Without any handler the state
    // is "default" with 0 answers.
    return args->outcome();
  }

  // The server of `uri` presented a certificate the system does not trust: what the host
  // decided ("default": the engine's own page, which offers a way past).
  std::string certificate_error(const std::string& uri) {
    auto args = Held<CertificateErrorArgsObj>::adopt(new CertificateErrorArgsObj(uri));
    certificate_error_.fire(iface(), args->iface());
    return args->action();
  }

  void process_failed(int kind, std::optional<int> reason) {
    std::optional<abi::ProcessFailedReason> why;
    // The numbers come from the test and are cast without a check, so a test can also play values
    // the host does not know.
    if (reason) why = static_cast<abi::ProcessFailedReason>(*reason);
    auto args = Held<ProcessFailedArgsObj>::adopt(
        new ProcessFailedArgsObj(static_cast<abi::ProcessFailedKind>(kind), why));
    process_failed_.fire(iface(), args->iface());
  }

  void finish_resource(std::uint64_t id) {
    auto it = pending_resources_.find(id);
    if (it == pending_resources_.end()) return;
    // Moved out and erased before anything else happens. done() can start the next hop, which adds
    // to the same map, or end in a Close, which clears it; neither may touch the entry in use.
    auto pending = std::move(it->second);
    pending_resources_.erase(it);
    // From here on the arguments refuse a response, although the host may still hold them.
    json response = pending.args->finish();
    log({{"resource", {{"uri", pending.uri}, {"method", pending.method}, {"response", response}}}});
    pending.done(response);
  }

  void finish_new_window(std::uint64_t id) {
    auto it = pending_windows_.find(id);
    if (it == pending_windows_.end()) return;
    // Taken out first, so the outcome is logged once, whichever of the two paths gets here.
    auto pending = std::move(it->second);
    pending_windows_.erase(it);
    json line = pending.args->outcome();
    line["done"] = pending.tag;
    log(line);
  }

 private:
  // One top-level navigation across its redirects: at is the index of the hop in play. The outcome
  // is the test's whole command, of which only the keys error, status and certificate are read.
  struct Navigation {
    std::vector<std::string> hops;
    std::size_t at;
    std::uint64_t id;
    bool user;
    json tag;
    json outcome;
  };
  // A request waiting for the host, with what is needed to log it and to go on afterwards.
  struct PendingResource {
    Held<ResourceArgsObj> args;
    std::string uri;
    std::string method;
    std::function<void(json)> done;
  };
  struct PendingWindow {
    Held<NewWindowArgsObj> args;
    json tag;
  };

  // Plays one hop: asks the host whether it may start, lets the network or server fail it or stay
  // silent, and then requests the document. The request's callback moves on to the next hop or
  // commits. For the hops a and b, a is announced with redirected false, b with redirected true
  // and the same id, and the page becomes b.
  void hop(const std::shared_ptr<Navigation>& nav) {
    // A navigation posted before Close can arrive after it.
    if (closed_) return;
    const std::string& uri = nav->hops[nav->at];
    auto args = Held<NavigationStartingArgsObj>::adopt(
        new NavigationStartingArgsObj(uri, nav->user, nav->at > 0, nav->id));
    // The line below is written after the handlers, because it reports their decision; lines of
    // calls made inside a handler therefore stand before it.
    navigation_starting_.fire(iface(), args->iface());
    log({{"NavigationStarting",
          {{"uri", uri},
           {"navigation", nav->id},
           {"redirected", nav->at > 0},
           {"user", nav->user},
           {"cancel", args->cancelled()}}}});
    if (args->cancelled()) {
      // The page shown before stays: source_ is untouched, so the "done" line shows the new URI
      // next to the old source.
      finish(*nav, "cancelled");
      completed(*nav, false, kCanceled, 0);
      return;
    }
    // What the server (or the network) does with a request the host does not answer.
    if (!filtered(uri)) {
      // The command's own error wins over that of the network, and null means that the load goes
      // on. This is looked at anew for each hop, so an error ends a redirected navigation at the
      // first hop the host does not answer.
      json error = nav->outcome.value("error", network_error_);
      // The host is asked only when the test set the flag, and again at each such hop.
      // "always_allow" lets the load go on, unless the error found above stops it; any other
      // answer, also no answer, fails it.
      if (nav->outcome.value("certificate", false) && certificate_error(uri) != "always_allow") {
        error = nav->outcome.value("error", 5);  // the certificate is not valid
      }
      if (!error.is_null()) {
        error_page(*nav, error.get<int>());
        return;
      }
      if (silent_) {
        // The line shows that the request went out and, by its id, which navigation now hangs. No
        // "done" line follows until a new navigation or Stop cancels it.
        log({{"request", {{"uri", uri}, {"method", "GET"}}}, {"unanswered", nav->id}});
        unanswered_ = nav;
        return;
      }
    }
    // The document's request: to a filtered URL through WebResourceRequested, else the network.
    resource(uri, "GET", {{"Accept", "text/html"}}, std::nullopt, abi::ResourceContext::kDocument,
             false, [this, nav](const json&) {
               // The host may have closed or replaced the view in a handler or while it held the
               // deferral. Then the navigation just ends, without a "done" line.
               if (the_view != this || closed_) return;
               // The next hop runs inside this callback, so a chain of redirects without deferrals
               // is one nested call.
               if (++nav->at < nav->hops.size()) {
                 hop(nav);
               } else {
                 commit(*nav);
               }
             });
  }

  // The engine's own page for a failed load, then the navigation's end.
  void error_page(const Navigation& nav, int error) {
    // The failed URL becomes the page's source, so a Reload afterwards tries it again. It is set
    // before the event, in case the handler asks for get_Source.
    source_ = nav.hops[nav.at];
    auto args = Held<ContentLoadingArgsObj>::adopt(new ContentLoadingArgsObj(nav.id, true));
    content_loading_.fire(iface(), args->iface());
    log({{"document",
          {{"uri", source_}, {"navigation", nav.id}, {"error_page", true}, {"error", error}}}});
    // Written before the last event is fired, so in the log the "done" line stands before whatever
    // the host does on completion.
    finish(nav, "failed");
    completed(nav, false, error, 0);
  }

  void completed(const Navigation& nav, bool success, int error, int status) {
    auto args = Held<NavigationCompletedArgsObj>::adopt(
        new NavigationCompletedArgsObj(nav.id, success, error, status));
    navigation_completed_.fire(iface(), args->iface());
  }

  // Whether a request for `uri` reaches the host's WebResourceRequested handler.
  bool filtered(const std::string& uri) const {
    // With no handler added, no filter leads to the host.
    if (resource_requested_.size() == 0) return false;
    return std::ranges::any_of(filters_, [&](const Filter& f) { return wildcard(f.uri, uri); });
  }

  static constexpr int kCanceled = 14;  // the web error status of a cancelled navigation

  void commit(const Navigation& nav) {
    // The last hop is what the page shows; finish() still logs the first one as the URI that was
    // asked for.
    source_ = nav.hops.back();
    auto args = Held<ContentLoadingArgsObj>::adopt(new ContentLoadingArgsObj(nav.id, false));
    content_loading_.fire(iface(), args->iface());
    json ids = json::array();
    // The ids of the scripts registered by now. A test compares them with the ids logged when the
    // scripts were added, to see that a script was there in time for this document.
    for (const auto& s : scripts_) ids.push_back(s.first);
    log({{"document", {{"uri", source_}, {"navigation", nav.id}, {"scripts", ids}}}});
    finish(nav, "committed");
    const int status = nav.outcome.value("status", 200);
    // An answer with an error status still commits its page. For 404 the host gets success false,
    // error 0 and status 404; without a status in the command it is 200 and success.
    completed(nav, status < 400, 0, status);
  }

  void finish(const Navigation& nav, const char* outcome) {
    // The line that the test waits for. The tag is the command's own, or "host" and "reload" for
    // navigations that the host started.
    log({{"done", nav.tag},
         {"navigation", nav.id},
         {"outcome", outcome},
         {"uri", nav.hops.front()},
         {"source", source_}});
  }

  // Every call of the host: on the UI thread, and refused once the controller is closed.
  HRESULT enter(const char* call) {
    // A call on the wrong thread is logged as a fault but still carried out; only a closed
    // controller turns a call away.
    check_thread(call);
    if (!closed_) return S_OK;
    log({{"refused", call}, {"why", "the controller is closed"}});
    return kClosed;
  }

  static WebViewObj* me(void* self) { return static_cast<WebViewObj*>(owner_of(self)); }
  // Empty for the view, so its calls are logged under their bare names, while the controller puts
  // its own in front.
  static constexpr const char* kCallPrefix = "";
  template <auto List, EventName Name>
  friend struct EventSlots;

// First line of a slot: finds the object, names it view for the lines after it, and leaves the
// slot when the call is refused. It declares a variable and may return, so it can stand only once
// in a body and not as the branch of an if. The closing semicolon is left to the place of use.
#define ZK_ENTER(NAME)         \
  WebViewObj* view = me(self); \
  if (HRESULT refused = view->enter(NAME); refused != S_OK) return refused

  static const abi::WebView22Table& table() {
    // Starts zeroed, so a slot that is neither implemented nor reserved would be a null pointer
    // and crash the host when called. A slot added to the table type needs a line here.
    static const abi::WebView22Table built = [] {
      abi::WebView22Table t{};
      fill_unknown<abi::WebView22>(t);
      fill_reserved<6>(t.slot6);
      fill_reserved<11>(t.slot11_to_14);
      fill_reserved<17>(t.slot17_to_22);
      fill_reserved<26>(t.slot26);
      fill_reserved<28>(t.slot28);
      fill_reserved<30>(t.slot30);
      fill_reserved<36>(t.slot36_to_42);
      fill_reserved<49>(t.slot49_to_50);
      fill_reserved<52>(t.slot52_to_54);
      fill_reserved<59>(t.slot59_to_105);
      fill_reserved<108>(t.slot108_to_118);
      fill_event<&WebViewObj::certificate_error_, "ServerCertificateErrorDetected">(
          t.add_ServerCertificateErrorDetected, t.remove_ServerCertificateErrorDetected);
      fill_reserved<121>(t.slot121_to_122);
      t.get_MemoryUsageTargetLevel = [](abi::WebView22* self,
                                        abi::MemoryUsageTargetLevel* level) -> HRESULT {
        ZK_ENTER("get_MemoryUsageTargetLevel");
        if (!level) return E_POINTER;
        *level = view->memory_target_;
        return S_OK;
      };
      t.put_MemoryUsageTargetLevel = [](abi::WebView22* self,
                                        abi::MemoryUsageTargetLevel level) -> HRESULT {
        ZK_ENTER("put_MemoryUsageTargetLevel");
        // Refused values are not stored, and the fault line takes the place of the call line.
        if (level != abi::MemoryUsageTargetLevel::kNormal &&
            level != abi::MemoryUsageTargetLevel::kLow) {
          fault("a memory target out of range", {{"level", static_cast<int>(level)}});
          return E_INVALIDARG;
        }
        log({{"call", "put_MemoryUsageTargetLevel"},
             {"level", level == abi::MemoryUsageTargetLevel::kLow ? "low" : "normal"}});
        view->memory_target_ = level;
        return S_OK;
      };
      t.get_Settings = [](abi::WebView22* self, abi::Settings** settings) -> HRESULT {
        ZK_ENTER("get_Settings");
        if (!settings) return E_POINTER;
        // Made when first asked for and then kept, so the host gets the same object each time.
        // Close drops the view's reference; an object the host still holds lives on.
        if (!view->settings_) view->settings_ = Held<SettingsObj>::adopt(new SettingsObj());
        view->settings_->AddRef();
        *settings = view->settings_->iface();
        return S_OK;
      };
      t.get_Source = [](abi::WebView22* self, LPWSTR* uri) -> HRESULT {
        ZK_ENTER("get_Source");
        if (!uri) return E_POINTER;
        *uri = co_string(view->source_);
        return S_OK;
      };
      t.Navigate = [](abi::WebView22* self, LPCWSTR uri) -> HRESULT {
        ZK_ENTER("Navigate");
        if (!uri) return E_INVALIDARG;
        log({{"call", "Navigate"}, {"uri", utf8(uri)}});
        // Set at the call, not when the navigation starts, so a filter added between the two
        // already counts as late.
        view->navigated_ = true;
        // The navigation starts later, as the engine's does.
        post([held = Held<WebViewObj>::ref(view), target = utf8(uri)] {
          // The task holds the view by a counted reference, so it exists even if the host lets go
          // before the task runs. The user flag is false, as the host asked for this load and not
          // the user.
          held->navigation({target}, false, "host");
        });
        return S_OK;
      };
      fill_event<&WebViewObj::navigation_completed_, "NavigationCompleted">(
          t.add_NavigationCompleted, t.remove_NavigationCompleted);
      t.Stop = [](abi::WebView22* self) -> HRESULT {
        ZK_ENTER("Stop");
        log({{"call", "Stop"}});
        // A navigation waiting for its server ends as cancelled, after the call.
        post([held = Held<WebViewObj>::ref(view)] { held->cancel_unanswered(); });
        return S_OK;
      };
      fill_event<&WebViewObj::navigation_starting_, "NavigationStarting">(
          t.add_NavigationStarting, t.remove_NavigationStarting);
      fill_event<&WebViewObj::content_loading_, "ContentLoading">(t.add_ContentLoading,
                                                                  t.remove_ContentLoading);
      t.ExecuteScript = [](abi::WebView22* self, LPCWSTR script,
                           abi::ExecuteScriptCompletedHandler* h) -> HRESULT {
        ZK_ENTER("ExecuteScript");
        if (!script) return E_INVALIDARG;
        log({{"call", "ExecuteScript"}, {"script", utf8(script)}, {"page", view->source_}});
        if (h) {
          // The script is logged, not run, and the result is the JSON text null for every script.
          // The handler is held until its one call; a null handler is allowed.
          post([handler = Held<abi::ExecuteScriptCompletedHandler>::ref(h)] {
            handler->Invoke(S_OK, L"null");
          });
        }
        return S_OK;
      };
      t.Reload = [](abi::WebView22* self) -> HRESULT {
        ZK_ENTER("Reload");
        log({{"call", "Reload"}, {"uri", view->source_}});
        post([held = Held<WebViewObj>::ref(view)] {
          // The source is read when the task runs, so a page that changed after the call is the
          // one loaded again.
          held->navigation({held->source_}, false, "reload");
        });
        return S_OK;
      };
      fill_event<&WebViewObj::permission_requested_, "PermissionRequested">(
          t.add_PermissionRequested, t.remove_PermissionRequested);
      // Only the add slot exists here; a host that removes this handler calls a reserved slot.
      fill_event<&WebViewObj::process_failed_, "ProcessFailed">(t.add_ProcessFailed);
      t.AddScriptToExecuteOnDocumentCreated = [](abi::WebView22* self, LPCWSTR script,
                                                 abi::AddScriptCompletedHandler* h) -> HRESULT {
        ZK_ENTER("AddScriptToExecuteOnDocumentCreated");
        if (!script) return E_INVALIDARG;
        // Taken and stored during the call, although the handler hears of it later. A document
        // that commits in between already lists the script.
        const std::string id = std::to_string(next_id++);
        view->scripts_.emplace_back(id, utf8(script));
        log({{"call", "AddScriptToExecuteOnDocumentCreated"},
             {"id", id},
             {"script", utf8(script)}});
        if (h) {
          post([handler = Held<abi::AddScriptCompletedHandler>::ref(h), id] {
            // Lives until Invoke has returned. The text belongs to this task, so a host that wants
            // to keep the id has to copy it.
            const std::wstring w = wide(id);
            handler->Invoke(S_OK, w.c_str());
          });
        }
        return S_OK;
      };
      t.PostWebMessageAsJson = [](abi::WebView22* self, LPCWSTR text) -> HRESULT {
        ZK_ENTER("PostWebMessageAsJson");
        if (!text) return E_INVALIDARG;
        // The text is logged in both cases, so a test can see what the host sent when it was not
        // JSON.
        const bool valid = !json::parse(utf8(text), nullptr, false).is_discarded();
        log({{"call", "PostWebMessageAsJson"}, {"json", utf8(text)}, {"valid", valid}});
        return valid ? S_OK : E_INVALIDARG;
      };
      t.PostWebMessageAsString = [](abi::WebView22* self, LPCWSTR text) -> HRESULT {
        ZK_ENTER("PostWebMessageAsString");
        if (!text) return E_INVALIDARG;
        log({{"call", "PostWebMessageAsString"}, {"text", utf8(text)}});
        return S_OK;
      };
      fill_event<&WebViewObj::web_message_, "WebMessageReceived">(t.add_WebMessageReceived,
                                                                  t.remove_WebMessageReceived);
      fill_event<&WebViewObj::new_window_, "NewWindowRequested">(t.add_NewWindowRequested,
                                                                 t.remove_NewWindowRequested);
      fill_event<&WebViewObj::title_changed_, "DocumentTitleChanged">(
          t.add_DocumentTitleChanged, t.remove_DocumentTitleChanged);
      t.get_DocumentTitle = [](abi::WebView22* self, LPWSTR* title) -> HRESULT {
        ZK_ENTER("get_DocumentTitle");
        if (!title) return E_POINTER;
        *title = co_string(view->title_);
        return S_OK;
      };
      t.OpenDevToolsWindow = [](abi::WebView22* self) -> HRESULT {
        ZK_ENTER("OpenDevToolsWindow");
        log({{"call", "OpenDevToolsWindow"}});
        return S_OK;
      };
      fill_event<&WebViewObj::resource_requested_, "WebResourceRequested">(
          t.add_WebResourceRequested, t.remove_WebResourceRequested);
      t.AddWebResourceRequestedFilter = [](abi::WebView22* self, LPCWSTR uri,
                                           abi::ResourceContext context) -> HRESULT {
        ZK_ENTER("AddWebResourceRequestedFilter");
        return view->add_filter(uri, context, false, 0);
      };
      t.RemoveWebResourceRequestedFilter = [](abi::WebView22* self, LPCWSTR uri,
                                              abi::ResourceContext context) -> HRESULT {
        ZK_ENTER("RemoveWebResourceRequestedFilter");
        if (!uri) return E_INVALIDARG;
        log({{"call", "RemoveWebResourceRequestedFilter"}, {"uri", utf8(uri)}});
        const auto before = view->filters_.size();
        // Both the URL pattern and the context must be the same as when the filter was added, and
        // all equal entries go. The request source kinds are not compared, so this also removes
        // filters added with them.
        std::erase_if(view->filters_,
                      [&](const Filter& f) { return f.uri == utf8(uri) && f.context == context; });
        return view->filters_.size() < before ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
      };
      t.AddWebResourceRequestedFilterWithRequestSourceKinds =
          [](abi::WebView22* self, LPCWSTR uri, abi::ResourceContext context,
             abi::RequestSourceKinds kinds) -> HRESULT {
        ZK_ENTER("AddWebResourceRequestedFilterWithRequestSourceKinds");
        return view->add_filter(uri, context, true, static_cast<int>(kinds));
      };
      return t;
    }();
    return built;
  }
#undef ZK_ENTER

  // Behind both of the slots that add a filter; the log line names the one that was used and shows
  // the kinds only for the newer one.
  HRESULT add_filter(LPCWSTR uri, abi::ResourceContext context, bool with_kinds, int kinds) {
    if (!uri) return E_INVALIDARG;
    json line{{"call", with_kinds ? "AddWebResourceRequestedFilterWithRequestSourceKinds"
                                  : "AddWebResourceRequestedFilter"},
              {"uri", utf8(uri)},
              {"context", static_cast<int>(context)}};
    if (with_kinds) line["kinds"] = kinds;
    log(line);
    // Requests of a navigation already under way would miss the filter.
    if (navigated_) fault("a resource filter was added after the first navigation");
    // Added even when the fault above was logged, so the run goes on as the host meant it. Equal
    // filters are stored twice; one Remove takes them all.
    filters_.push_back({utf8(uri), context, with_kinds, kinds});
    return S_OK;
  }

  Face<abi::WebView22Table> face_{};
  bool closed_ = false;
  bool navigated_ = false;
  // What get_Source answers and what a permission request without a URI names until a first
  // document or error page loads.
  std::string source_ = "about:blank";
  std::string title_;
  // The id and the text, in the order of adding. Only the ids are written with each document.
  std::vector<std::pair<std::string, std::string>> scripts_;
  std::vector<Filter> filters_;
  Held<SettingsObj> settings_;
  Handlers<abi::NavigationStartingHandler> navigation_starting_;
  Handlers<abi::ContentLoadingHandler> content_loading_;
  Handlers<abi::NavigationCompletedHandler> navigation_completed_;
  json network_error_;                      // the network is down with this error (null: up)
  bool silent_ = false;                     // servers take requests and answer none
  std::shared_ptr<Navigation> unanswered_;  // the navigation waiting for its server's answer
  Handlers<abi::ProcessFailedHandler> process_failed_;
  Handlers<abi::PermissionRequestedHandler> permission_requested_;
  Handlers<abi::ServerCertificateErrorHandler> certificate_error_;
  abi::MemoryUsageTargetLevel memory_target_ = abi::MemoryUsageTargetLevel::kNormal;
  Handlers<abi::WebMessageReceivedHandler> web_message_;
  Handlers<abi::NewWindowRequestedHandler> new_window_;
  Handlers<abi::DocumentTitleChangedHandler> title_changed_;
  Handlers<abi::WebResourceRequestedHandler> resource_requested_;
  // Keyed by id. An entry lives from just before the event is fired until the request is finished
  // or the controller closes.
  std::map<std::uint64_t, PendingResource> pending_resources_;
  std::map<std::uint64_t, PendingWindow> pending_windows_;
};

// ---- the controller -------------------------------------------------------------------------

class ControllerObj;
ControllerObj* the_controller = nullptr;

// The same first line as in the web view, with the object named c. The other definition was
// removed after its class, so the name can be used again.
#define ZK_ENTER(NAME)         \
  ControllerObj* c = me(self); \
  if (HRESULT refused = c->enter(NAME); refused != S_OK) return refused

// The host's handle on the view: place, visibility, zoom and Close. It owns the one web view made
// with it, and both close together: through Close, or when the last reference to the controller
// goes. The two closed_ flags are separate because the host may hold the view longer than the
// controller.
class ControllerObj final : public Object {
 public:
  explicit ControllerObj(HWND parent)
      : Object("Controller"), parent_(parent), view_(Held<WebViewObj>::adopt(new WebViewObj())) {
    static const abi::ControllerTable table = [] {
      abi::ControllerTable t{};
      fill_unknown<abi::Controller>(t);
      fill_reserved<11>(t.slot11);
      t.get_ZoomFactor = [](abi::Controller* self, double* factor) -> HRESULT {
        ZK_ENTER("Controller::get_ZoomFactor");
        if (!factor) return E_POINTER;
        *factor = c->zoom_;
        return S_OK;
      };
      t.put_ZoomFactor = [](abi::Controller* self, double factor) -> HRESULT {
        ZK_ENTER("Controller::put_ZoomFactor");
        log({{"call", "Controller::put_ZoomFactor"}, {"factor", factor}});
        // Written this way round so that NaN is refused along with zero and negative numbers.
        if (!(factor > 0)) return E_INVALIDARG;
        // Goes the same way as a zoom by the user, so the host hears of its own change too, inside
        // this call.
        c->set_zoom(factor);
        return S_OK;
      };
      fill_event<&ControllerObj::zoom_changed_, "ZoomFactorChanged">(t.add_ZoomFactorChanged,
                                                                     t.remove_ZoomFactorChanged);
      fill_reserved<13>(t.slot13_to_22);
      t.get_IsVisible = [](abi::Controller* self, BOOL* visible) -> HRESULT {
        ZK_ENTER("Controller::get_IsVisible");
        if (!visible) return E_POINTER;
        *visible = c->visible_;
        return S_OK;
      };
      t.put_IsVisible = [](abi::Controller* self, BOOL visible) -> HRESULT {
        ZK_ENTER("Controller::put_IsVisible");
        log({{"call", "Controller::put_IsVisible"}, {"value", visible != FALSE}});
        // The value is only kept for get_IsVisible; it changes nothing in how the page is played.
        c->visible_ = visible;
        return S_OK;
      };
      t.get_Bounds = [](abi::Controller* self, RECT* bounds) -> HRESULT {
        ZK_ENTER("Controller::get_Bounds");
        if (!bounds) return E_POINTER;
        *bounds = c->bounds_;
        return S_OK;
      };
      t.put_Bounds = [](abi::Controller* self, RECT bounds) -> HRESULT {
        ZK_ENTER("Controller::put_Bounds");
        log({{"call", "Controller::put_Bounds"},
             {"bounds", {bounds.left, bounds.top, bounds.right, bounds.bottom}}});
        c->bounds_ = bounds;
        return S_OK;
      };
      t.MoveFocus = [](abi::Controller* self, abi::MoveFocusReason reason) -> HRESULT {
        ZK_ENTER("Controller::MoveFocus");
        log({{"call", "Controller::MoveFocus"}, {"reason", static_cast<int>(reason)}});
        return S_OK;
      };
      t.NotifyParentWindowPositionChanged = [](abi::Controller* self) -> HRESULT {
        ZK_ENTER("Controller::NotifyParentWindowPositionChanged");
        return S_OK;
      };
      t.Close = [](abi::Controller* self) -> HRESULT {
        ZK_ENTER("Controller::Close");
        log({{"call", "Controller::Close"}});
        // Set before the view is closed, so a second Close, also one made while the host's
        // handlers are being released, gets kClosed and a "refused" line.
        c->closed_ = true;
        c->view_->close();
        return S_OK;
      };
      t.get_CoreWebView2 = [](abi::Controller* self, abi::WebView** view) -> HRESULT {
        ZK_ENTER("Controller::get_CoreWebView2");
        if (!view) return E_POINTER;
        // The same view each time, with a new reference for the caller.
        c->view_->AddRef();
        *view = c->view_->iface();
        return S_OK;
      };
      return t;
    }();
    face_ = {&table, this};
    // Only reported: the controller is made all the same, since a window can be destroyed between
    // the host's call and this posted work.
    if (!::IsWindow(parent)) fault("the controller's parent is not a window");
    the_controller = this;
  }
  ~ControllerObj() override {
    if (the_controller == this) the_controller = nullptr;
    // The engine closes a controller whose last reference goes.
    if (!closed_) view_->close();
  }
  // The page's zoom changes (the user's keys or wheel, or the host): the handlers hear of it
  // when it differs from what it was.
  void set_zoom(double factor) {
    // Ends the circle when a handler writes back the factor it was just told. From 1.0 to 1.25
    // fires once; putting 1.25 again does nothing. The new value is stored before the event, which
    // carries no arguments, so the handler reads it with get_ZoomFactor.
    if (factor == zoom_) return;
    zoom_ = factor;
    zoom_changed_.fire(iface(), static_cast<IUnknown*>(nullptr));
  }
  void* find(REFIID iid) override {
    return iid == IID_IUnknown || iid == abi::Controller::iid ? &face_ : nullptr;
  }
  abi::Controller* iface() { return reinterpret_cast<abi::Controller*>(&face_); }

 private:
  // Every call of the host: on the UI thread, and refused once the controller is closed.
  HRESULT enter(const char* call) {
    check_thread(call);
    if (!closed_) return S_OK;
    // This line stands in place of the call's own, so each refused call still leaves a trace under
    // its full name.
    log({{"refused", call}, {"why", "the controller is closed"}});
    return kClosed;
  }
  static ControllerObj* me(void* self) { return static_cast<ControllerObj*>(owner_of(self)); }
  static constexpr const char* kCallPrefix = "Controller::";
  template <auto List, EventName Name>
  friend struct EventSlots;

  Face<abi::ControllerTable> face_{};
  HWND parent_;
  Held<WebViewObj> view_;
  RECT bounds_{};
  BOOL visible_ = TRUE;
  bool closed_ = false;
  double zoom_ = 1.0;
  Handlers<abi::ZoomFactorChangedHandler> zoom_changed_;
};
#undef ZK_ENTER

// ---- the environment ------------------------------------------------------------------------

class EnvironmentObj final : public Object {
 public:
  explicit EnvironmentObj(std::string given_version)
      : Object("Environment"), version_(std::move(given_version)) {
    static const abi::EnvironmentTable table = [] {
      abi::EnvironmentTable t{};
      fill_unknown<abi::Environment>(t);
      t.CreateCoreWebView2Controller = [](abi::Environment*, HWND parent,
                                          abi::ControllerCompletedHandler* handler) -> HRESULT {
        check_thread("CreateCoreWebView2Controller");
        log({{"call", "CreateCoreWebView2Controller"}});
        if (!handler) return E_POINTER;
        // Looked at here and again when the controller is made, so the log shows whether the
        // parent was wrong from the start or vanished in between.
        if (!::IsWindow(parent)) fault("CreateCoreWebView2Controller without a parent window");
        // The call returns before the controller exists, as a host must expect; the handler is
        // held by the task until then.
        post([parent, h = Held<abi::ControllerCompletedHandler>::ref(handler)] {
          // This reference ends with the task. A host that does not add one of its own during
          // Invoke loses the controller at once, and its destructor then closes the view.
          auto controller = Held<ControllerObj>::adopt(new ControllerObj(parent));
          h->Invoke(S_OK, controller->iface());
        });
        return S_OK;
      };
      t.CreateWebResourceResponse = [](abi::Environment*, IStream* content, int status,
                                       LPCWSTR reason, LPCWSTR headers,
                                       abi::WebResourceResponse** response) -> HRESULT {
        check_thread("CreateWebResourceResponse");
        // The new response carries one reference, which is the caller's. Null for the reason or
        // the headers gives empty strings, since utf8 turns null into one.
        if (!response) return E_POINTER;
        log({{"call", "CreateWebResourceResponse"}, {"status", status}});
        *response = (new ResponseObj(content, status, utf8(reason), utf8(headers)))->iface();
        return S_OK;
      };
      t.get_BrowserVersionString = [](abi::Environment* self, LPWSTR* version) -> HRESULT {
        check_thread("get_BrowserVersionString");
        if (!version) return E_POINTER;
        *version = co_string(static_cast<EnvironmentObj*>(owner_of(self))->version_);
        return S_OK;
      };
      return t;
    }();
    face_ = {&table, this};
  }
  void* find(REFIID iid) override {
    return iid == IID_IUnknown || iid == abi::Environment::iid ? &face_ : nullptr;
  }
  abi::Environment* iface() { return reinterpret_cast<abi::Environment*>(&face_); }

 private:
  Face<abi::EnvironmentTable> face_{};
  std::string version_;
};

// ---- what the host passed in ----------------------------------------------------------------

// A string the host handed out: read, then freed as the engine does.
std::string take(LPWSTR text) {
  // Copied before the memory is freed. Null is fine on both lines: it gives an empty string, and
  // CoTaskMemFree ignores it.
  std::string out = utf8(text);
  ::CoTaskMemFree(text);
  return out;
}

// The process's windows when the engine starts (its top-level and message-only windows), each
// with its class and the DPI awareness it was made with: 0 unaware, 1 system, 2 per monitor.
json windows_and_awareness() {
  using WindowContext = HANDLE(WINAPI*)(HWND);
  using AwarenessOf = int(WINAPI*)(HANDLE);
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  const auto context_of = reinterpret_cast<WindowContext>(
      reinterpret_cast<void*>(::GetProcAddress(user32, "GetWindowDpiAwarenessContext")));
  const auto awareness_of = reinterpret_cast<AwarenessOf>(
      reinterpret_cast<void*>(::GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));
  std::vector<HWND> windows;
  ::EnumWindows(
      [](HWND w, LPARAM l) -> BOOL {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        // EnumWindows goes through the top-level windows of every process, so the owner is
        // compared. The vector travels as the callback's LPARAM, because a lambda with captures
        // can't be passed here.
        if (pid == ::GetCurrentProcessId()) reinterpret_cast<std::vector<HWND>*>(l)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  // EnumWindows leaves out message-only windows, so they are walked one after another under
  // HWND_MESSAGE, each search starting after the last one found.
  for (HWND w = ::FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); w != nullptr;
       w = ::FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr)) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    if (pid == ::GetCurrentProcessId()) windows.push_back(w);
  }
  json out = json::array();
  for (HWND w : windows) {
    wchar_t name[256];
    const int n = ::GetClassNameW(w, name, 256);
    // A class name that can't be read gives length 0 and an empty string; the window stays in the
    // list.
    out.push_back(
        {{"class", utf8(std::wstring(name, static_cast<std::size_t>(n > 0 ? n : 0)).c_str())},
         {"awareness", context_of && awareness_of ? awareness_of(context_of(w)) : -1}});
  }
  return out;
}

// The major version of the first WebView2 runtime.
constexpr int kFirstRuntimeMajor = 86;

// Reads the host's options object the way the engine does, through its interfaces, and turns it
// into JSON for the log. Every string and array handed out is freed, so mistakes in the host's
// memory handling have a chance to show. Null options give JSON null, which differs from an object
// that answers nothing.
json read_options(IUnknown* options) {
  json out = json::object();
  if (!options) return nullptr;
  abi::EnvironmentOptions* base = nullptr;
  if (SUCCEEDED(
          options->QueryInterface(abi::EnvironmentOptions::iid, reinterpret_cast<void**>(&base))) &&
      base) {
    // QueryInterface has counted already, so the reference is adopted; taking another would leak
    // the host's object.
    auto held = Held<abi::EnvironmentOptions>::adopt(base);
    LPWSTR text = nullptr;
    if (SUCCEEDED(held->get_AdditionalBrowserArguments(&text))) {
      out["additional_browser_arguments"] = take(text);
    }
    // Cleared before each getter, so a getter that succeeds without setting it does not lead to
    // freeing the last string a second time.
    text = nullptr;
    if (SUCCEEDED(held->get_Language(&text))) out["language"] = take(text);
    text = nullptr;
    if (SUCCEEDED(held->get_TargetCompatibleBrowserVersion(&text))) {
      const std::string target = take(text);
      out["target_compatible_browser_version"] = target;
      // A browser version: the first runtime was 86, so an SDK's "1.0..." is none.
      if (!target.empty() && std::atoi(target.c_str()) < kFirstRuntimeMajor) {
        fault("the target compatible browser version is not a browser version",
              {{"target", target}});
      }
    }
  } else {
    fault("the environment options do not answer for their own interface");
  }
  abi::EnvironmentOptions4* four = nullptr;
  if (FAILED(options->QueryInterface(abi::EnvironmentOptions4::iid,
                                     reinterpret_cast<void**>(&four))) ||
      !four) {
    // The later interface is optional. Without it the result has no "schemes" key, while an object
    // that offers it but registers nothing gives an empty array.
    return out;
  }
  auto held = Held<abi::EnvironmentOptions4>::adopt(four);
  UINT32 count = 0;
  abi::CustomSchemeRegistration** list = nullptr;
  out["schemes"] = json::array();
  if (FAILED(held->GetCustomSchemeRegistrations(&count, &list))) return out;
  for (UINT32 i = 0; i < count; ++i) {
    // Each entry carries a reference that passes to the caller with the array, so it is adopted
    // and released at the end of the round; the array itself is freed after the loop.
    auto reg = Held<abi::CustomSchemeRegistration>::adopt(list[i]);
    json scheme;
    LPWSTR name = nullptr;
    if (SUCCEEDED(reg->get_SchemeName(&name))) scheme["name"] = take(name);
    // Reused for both questions, and read only when the getter succeeded. A getter that fails
    // leaves its key out, so the log shows the difference between false and not answered.
    BOOL flag = FALSE;
    if (SUCCEEDED(reg->get_TreatAsSecure(&flag))) scheme["secure"] = flag != FALSE;
    if (SUCCEEDED(reg->get_HasAuthorityComponent(&flag))) {
      scheme["authority"] = flag != FALSE;
    }
    UINT32 origins = 0;
    LPWSTR* allowed = nullptr;
    scheme["allowed_origins"] = json::array();
    if (SUCCEEDED(reg->GetAllowedOrigins(&origins, &allowed))) {
      // Each origin is freed by take() and then the array that held the pointers, as both were
      // allocated by the host.
      for (UINT32 k = 0; k < origins; ++k) scheme["allowed_origins"].push_back(take(allowed[k]));
      ::CoTaskMemFree(allowed);
    }
    out["schemes"].push_back(scheme);
  }
  ::CoTaskMemFree(list);
  return out;
}

// The runtime's version: the name of the folder above EBWebView\x64\.
std::string own_version(HMODULE self) {
  wchar_t path[MAX_PATH];
  std::wstring p(path, ::GetModuleFileNameW(self, path, MAX_PATH));
  // Cuts three parts from the end. C:\e\9\EBWebView\x64\EmbeddedBrowserWebView.dll loses the file
  // name, then x64, then EBWebView, which leaves C:\e\9 and the version "9".
  for (int i = 0; i < 3 && !p.empty(); ++i) p.erase(p.find_last_of(L'\\'));
  return text_of(p.substr(p.find_last_of(L'\\') + 1));
}

// Set when the library is attached. The version comes from the path of this module and not from
// that of the program that loaded it.
HMODULE this_module = nullptr;

// ---- the test's commands --------------------------------------------------------------------

HeaderList header_list(const json& headers) {
  HeaderList out;
  // A command without headers passes null here and gets an empty list.
  if (!headers.is_array()) return out;
  for (const auto& h : headers) {
    // Each header is a pair of strings, such as ["Accept", "text/html"]. Entries of another shape
    // are skipped without a message.
    if (h.is_array() && h.size() == 2 && h[0].is_string() && h[1].is_string()) {
      out.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    }
  }
  return out;
}

// Carries out one command: "do" names the action, and "tag" comes back in the "done" line, so a
// test can match answers to commands. Missing keys take the defaults written here, while a value
// of the wrong type throws and is logged by read_commands. Actions that can wait for the host
// write their "done" line later; the others have it before this returns.
void play(const json& c) {
  const json tag = c.value("tag", json());
  const std::string what = c.value("do", "");
  WebViewObj* view = the_view;
  // The command is used up by this. A test that sends one before the controller exists gets the
  // error line and has to send it again.
  if (!view) {
    log({{"done", tag}, {"error", "there is no web view"}});
    return;
  }
  if (what == "navigate") {
    std::vector<std::string> hops{c.value("uri", "")};
    // The redirects follow the first URL in their order, so two of them make a navigation of three
    // hops.
    for (const auto& r : c.value("redirects", json::array())) hops.push_back(r.get<std::string>());
    // The whole command goes along as the outcome, which is how its error, status and certificate
    // keys reach the hops. There is no "done" line here, because finish() writes it.
    view->navigation(std::move(hops), c.value("user", true), tag, c);
  } else if (what == "new_window") {
    view->new_window(c.value("uri", ""), c.value("user", true), tag);
  } else if (what == "resource") {
    std::optional<std::string> body;
    // No key means no body at all, which the host sees as a null stream.
    if (c.contains("body")) body = c["body"].get<std::string>();
    view->resource(c.value("uri", ""), c.value("method", "GET"),
                   header_list(c.value("headers", json())), body,
                   static_cast<abi::ResourceContext>(c.value("context", 8)),
                   c.value("frame", false), [tag](const json& response) {
                     // Runs at once when the request passes the host by or is answered in the
                     // handler, and otherwise after the deferral. The response is null when the
                     // host was asked and gave none.
                     log({{"done", tag}, {"response", response}});
                   });
  } else if (what == "message") {
    // The "json" value is a string that holds JSON text, so a page's string message needs quotes
    // of its own inside it.
    view->message(c.value("source", ""), c.value("json", ""));
    log({{"done", tag}});
  } else if (what == "title") {
    view->title(c.value("title", ""));
    log({{"done", tag}});
  } else if (what == "zoom") {
    // The user zooms the page (Ctrl and plus, minus or the wheel).
    if (the_controller) the_controller->set_zoom(c.value("factor", 1.0));
    log({{"done", tag}});
  } else if (what == "certificate_error") {
    // The handlers run while the line is being put together, before log() takes its lock, so calls
    // they make are logged ahead of it.
    log({{"done", tag}, {"action", view->certificate_error(c.value("uri", ""))}});
  } else if (what == "permission") {
    const json outcome =
        view->permission(c.value("kind", 0), c.value("uri", ""), c.value("user", true));
    log({{"done", tag}, {"permission", outcome}});
  } else if (what == "network") {
    // Without the "error" key this is null, which brings the network up again. Navigations that
    // have already failed are not repeated.
    view->set_network(c.value("error", json()));
    log({{"done", tag}});
  } else if (what == "silent") {
    view->set_silent(c.value("silent", true));
    log({{"done", tag}});
  } else if (what == "process_failed") {
    // A command without "reason" plays the older runtime, whose arguments do not answer for the
    // later interface.
    view->process_failed(c.value("kind", 1), c.contains("reason")
                                                 ? std::optional<int>(c["reason"].get<int>())
                                                 : std::nullopt);
    log({{"done", tag}});
  } else {
    log({{"done", tag}, {"error", "unknown command"}});
  }
}

// Reads the lines appended to the command file since the last tick.
void read_commands() {
  // A host's handler may run a modal loop (a message box): the next command waits until the
  // one in play has returned.
  static bool playing = false;
  // A modal loop goes on delivering the timer, so the ticker can come in here a second time on the
  // same thread. The offset and the lines not yet played are static and would change under the
  // outer call.
  if (playing) return;
  playing = true;
  // Resets the flag on every way out, the early returns below included; otherwise one of them
  // would stop all later commands.
  struct Done {
    ~Done() { playing = false; }
  } done;
  static std::uint64_t offset = 0;
  // The end of a line that was not complete at the last tick. A test may be caught in the middle
  // of writing; the piece waits here until its newline arrives.
  static std::string partial;
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetEnvironmentVariableW(L"ZK_ENGINE_COMMANDS", path, MAX_PATH);
  // Without the variable there are no commands, and the double then does only what the host asks
  // for.
  if (n == 0 || n >= MAX_PATH) return;
  HANDLE file =
      ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Not an error: the test may create the file later, and the next tick looks again.
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER at;
  // The file is opened anew at each tick and read on from the last position, so it may only grow.
  // Lines written over older ones would not be noticed.
  at.QuadPart = static_cast<LONGLONG>(offset);
  ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
  char buffer[8192];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    partial.append(buffer, got);
    offset += got;
  }
  ::CloseHandle(file);
  for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
    const std::string line = partial.substr(0, end);
    // Removed before the command is played, so a line that throws is not played again at the next
    // tick.
    partial.erase(0, end + 1);
    auto command = json::parse(line, nullptr, false);
    // Only objects are commands. An empty line fails to parse and is logged too, and the lines
    // after it are still played.
    if (command.is_discarded() || !command.is_object()) {
      log({{"error", "unreadable command"}, {"line", line}});
      continue;
    }
    // The ticker is called from a window procedure, which no exception may leave. The mistake in
    // the command is logged with its line instead, and the next command goes on.
    try {
      play(command);
    } catch (const std::exception& e) {
      log({{"error", e.what()}, {"line", line}});
    }
  }
}

}  // namespace
}  // namespace zk::engine_double

using namespace zk::engine_double;

// The host's way in. It notes the calling thread as the UI thread, logs what the host passed, and
// returns before the environment exists; the handler gets it later from the message queue, so the
// host has to run a message loop. Both the ticker for the test's commands and the posted work
// depend on the window made in the first step.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool unknown_true, abi::RuntimeType runtime_type,
                                                PCWSTR user_data_folder, IUnknown* options,
                                                abi::EnvironmentCompletedHandler* handler) {
  // Comes first: reading the options can log faults, and the ticker and post() below need the
  // window to belong to this thread.
  set_ui_thread();
  const std::string folder = utf8(user_data_folder);
  const DWORD attributes =
      user_data_folder ? ::GetFileAttributesW(user_data_folder) : INVALID_FILE_ATTRIBUTES;
  // The options and windows are read while this argument is built, before log() locks, so faults
  // found in the options stand ahead of this line. Whether the folder exists is taken before the
  // double creates its own folder inside it.
  log({{"call", "CreateWebViewEnvironmentWithOptionsInternal"},
       {"first", unknown_true},
       {"runtime_type", static_cast<int>(runtime_type)},
       {"user_data_folder", user_data_folder ? json(folder) : json()},
       {"user_data_folder_exists",
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0},
       {"options", read_options(options)},
       {"windows", windows_and_awareness()}});
  // Checked after the line is written, so a call without a handler still shows in the log, but it
  // starts no ticker and posts nothing.
  if (!handler) return E_POINTER;
  // The engine keeps its own files in a folder inside the profile.
  if (user_data_folder)
    ::CreateDirectoryW((std::wstring(user_data_folder) + L"\\EBWebView").c_str(), nullptr);
  set_ticker(read_commands);
  // The handler is counted until the task has run. The environment's first reference ends with the
  // task, so a host that wants to keep it must add its own during Invoke.
  post([h = Held<abi::EnvironmentCompletedHandler>::ref(handler)] {
    auto environment = Held<EnvironmentObj>::adopt(new EnvironmentObj(own_version(this_module)));
    h->Invoke(S_OK, environment->iface());
  });
  return S_OK;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) this_module = instance;
  // A null last argument on detach means that the library was freed while the process runs on;
  // otherwise the process is ending. The report is written in both cases, and in the first one
  // after the fault line.
  if (reason == DLL_PROCESS_DETACH) {
    // Unloaded while the process goes on: the host must keep the engine library loaded.
    if (!reserved) fault("the engine library was unloaded");
    report_at_exit();
  }
  return TRUE;
}
