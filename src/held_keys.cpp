/*
 * Refuses a key held since before the prompt or its first moment, until it is released.
 */
#include "held_keys.h"

namespace corvander {

bool PromptKeys::answers(std::uint32_t key, bool first_moment) {
  if (first_moment || unheard_.contains(key)) {
    unheard_.insert(key);
    return false;
  }
  return true;
}

}  // namespace corvander
