// The Wi-Fi key prompt as the Wi-Fi manager sees it: a modal question for the
// key of one network. The prompt hands each typed key to the manager's join
// and closes only when that join worked; otherwise it shows the matching note
// and lets the user try again or leave. The key field opens masked: this
// program puts the PC's screen on the room display, so the key is shown in
// plain text only when the user asks for it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvex {

// Which note the prompt opens with.
enum WifiPromptMode : int {
  kPromptNoNote = 0,
  kPromptWrongKey = -1,    // "Attention:Wrong password!"
  kPromptStoredKeyRefused = 1,  // no note
  kPromptNetworkNotSeen = 2,    // "check the network connection" note
};

struct WifiPromptRequest {
  std::string ssid;        // raw bytes of the network name
  std::u16string authName;  // empty when the network was not seen
  int mode = kPromptNoNote;
};

// What one join with a typed key gave, and so which note the prompt shows.
enum class WifiKeyAttempt {
  kJoined,          // close with OK
  kRefused,         // wrong-key note, stay open
  kNoNetworkList,   // check-the-network note, stay open
  kNotPossible,     // radio, handle or interface failure: no note, stay open
};

class IWifiPasswordPrompt {
 public:
  using TryKey = std::function<WifiKeyAttempt(const std::string& keyUtf8)>;

  virtual ~IWifiPasswordPrompt() = default;
  // Runs modally on the GUI thread. `tryKey` is called for each non-empty key
  // the user confirms, possibly on a thread of the prompt's own while the GUI
  // thread keeps pumping; Ask returns only after the last call has ended.
  // Returns the key that joined, or nothing when the user left (Exit, the
  // close box, or Close).
  virtual std::optional<std::string> Ask(const WifiPromptRequest& request, const TryKey& tryKey) = 0;
  // True while a modal run lasts.
  virtual bool IsOpen() const = 0;
  // Ends a modal run as if the user left (posts the close to the window).
  virtual void Close() = 0;
};

}  // namespace quorvex
