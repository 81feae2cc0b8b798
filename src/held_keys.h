#pragma once
// Keys that were down before a prompt existed answer nothing in it.
//
// A player holding a key for the game as the page asks for something
// must not answer the prompt that comes up under that key: not with the
// press, not with its auto-repeats, however late they come. When a repeat
// arrives depends on the machine (the server's repeat delay, how fast the
// prompt appears), so the rule is decided from what the shell has seen:
// this key went down before the prompt, or in its first moment, and has
// not been let go since.

#include <cstdint>
#include <set>

namespace corvander {

// The keys down now, from the presses and releases the shell has seen in
// any window of its own (keys are the hardware codes: a layout switch in
// between changes nothing).
class KeysDown {
 public:
  void pressed(std::uint32_t key) { down_.insert(key); }
  void released(std::uint32_t key) { down_.erase(key); }
  const std::set<std::uint32_t>& keys() const { return down_; }

 private:
  std::set<std::uint32_t> down_;
};

// One prompt's view of the keyboard, from the moment it appears.
class PromptKeys {
 public:
  // The prompt appears: every key down now is unheard until let go.
  void shown(const KeysDown& down) { unheard_ = down.keys(); }
  // A press, or a repeat, reaches the prompt: whether it may answer. In the
  // first moment nothing answers, and the key stays unheard until let go.
  bool answers(std::uint32_t key, bool first_moment);
  void released(std::uint32_t key) { unheard_.erase(key); }

 private:
  std::set<std::uint32_t> unheard_;
};

}  // namespace corvander
