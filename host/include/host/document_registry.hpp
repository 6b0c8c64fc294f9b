#pragma once
// The top-level document each window shows, with the token that its bridge calls carry, and
// the event listeners that its pages added: they go with the document. Read from any thread.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/event_bus.hpp"

namespace zk::host {

// The top-level document a window shows: its token and the URL it was committed with.
struct DocumentInfo {
  std::string token;
  std::string url;
};

class DocumentRegistry {
 public:
  explicit DocumentRegistry(EventBus& events) : events_(events) {}
  DocumentRegistry(const DocumentRegistry&) = delete;
  DocumentRegistry& operator=(const DocumentRegistry&) = delete;

  // A new top-level document of the window was committed with this URL: it gets a fresh
  // token (empty when the system gives no randomness: then it cannot use the message
  // channel), and nothing of the previous document's listeners reaches it.
  std::string start(std::string_view window_label, const std::string& url);
  // The window's current document, once one is committed.
  std::optional<DocumentInfo> current(std::string_view window_label) const;
  // Registers an event listener that a page of the window added.
  void add_listener(std::string_view window_label, EventId id);
  // Removes a listener that a page of the window added; false (and nothing removed) for any
  // other id.
  bool remove_listener(std::string_view window_label, EventId id);
  // The window closed: its document and its pages' listeners go.
  void forget(std::string_view window_label);

 private:
  void drop_listeners(std::string_view window_label);

  EventBus& events_;
  mutable std::mutex mutex_;                                    // guards documents_ and listeners_
  std::map<std::string, DocumentInfo, std::less<>> documents_;  // by window label
  std::vector<std::pair<std::string, EventId>> listeners_;
};

}  // namespace zk::host
