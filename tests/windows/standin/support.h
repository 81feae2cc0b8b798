#pragma once
// What every part of the stand-in shares: its log and scenario, posted
// completions, counted objects and the handlers they hold.

#include <windows.h>
#include <bcrypt.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>
#include <cwchar>
#include <string_view>
#include <memory>
#include <initializer_list>
#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <random>
#include <map>
#include <set>
#include <typeinfo>

#include "handles.h"
#include "webview2.h"


namespace {

namespace wv2 = corvander::win32::wv2;
using json = nlohmann::json;

std::atomic<long> alive{0};
std::atomic<long> over_released{0};

// The program's own UTF-16 conversions, for strings that may be null.
std::string narrow(const wchar_t* text) { return corvander::win32::narrow(text ? text : L""); }
using corvander::win32::co_task_copy;
using corvander::win32::widen;

std::string environment_variable(const char* name) {
  char buffer[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return n && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

// Milliseconds since the Unix epoch, so a host-side clock can be compared.
double now_ms() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<double>(ticks - 116444736000000000ULL) / 10000.0;
}

void log(json line) {
  static const std::string path = environment_variable("STANDIN_RUNTIME_LOG");
  if (path.empty()) return;
  line["time_ms"] = now_ms();
  std::ofstream out(path, std::ios::app);
  out << line.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

json config() {
  static const json value = [] {
    std::ifstream in(environment_variable("STANDIN_RUNTIME_SCRIPT"));
    std::string first;
    if (in && std::getline(in, first)) {
      json line = json::parse(first, nullptr, false);
      if (line.is_object() && line.contains("config")) return line["config"];
    }
    return json::object();
  }();
  return value;
}

// "ok", "fail:0x...", "fail-once:0x..." (the first creation fails, later
// ones succeed) or "never" for one creation.
std::string outcome_of(const char* what) {
  json c = config();
  std::string outcome = c.contains(what) && c[what].is_string() ? c[what].get<std::string>() : "ok";
  if (outcome.starts_with("fail-once:")) {
    static int environments = 0, controllers = 0;
    int& made = std::string_view(what) == "environment" ? environments : controllers;
    outcome = made++ == 0 ? "fail:" + outcome.substr(10) : "ok";
  }
  return outcome;
}

HRESULT failure_of(const std::string& outcome) {
  return static_cast<HRESULT>(std::stoul(outcome.substr(5), nullptr, 16));
}

// Data folders still held by a browser process that is ending: until its
// environment raises BrowserProcessExited, a creation on them fails as the
// runtime's does (HRESULT_FROM_WIN32(ERROR_INVALID_STATE)).
std::vector<std::string>& busy_folders() {
  static std::vector<std::string> folders;
  return folders;
}
bool folder_is_busy(const std::string& folder) {
  for (const auto& busy : busy_folders())
    if (busy == folder) return true;
  return false;
}
const HRESULT invalid_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Completions are posted to a window of the calling thread and run when its
// loop gets to them.
constexpr UINT run_task = WM_APP + 1;

LRESULT CALLBACK task_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_task) {
    auto* task = reinterpret_cast<std::function<void()>*>(lparam);
    (*task)();
    delete task;
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void post(std::function<void()> task) {
  thread_local HWND window = [] {
    WNDCLASSW cls{};
    cls.lpfnWndProc = task_window_proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"StandInRuntimeTasks";
    RegisterClassW(&cls);
    return CreateWindowW(L"StandInRuntimeTasks", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
  }();
  PostMessageW(window, run_task, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

// Every object alive, so that what the program never released can be named at exit.
class Tracked {
 public:
  Tracked() { live().insert(this); }
  virtual ~Tracked() { live().erase(this); }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
  static std::set<Tracked*>& live() {
    static std::set<Tracked*> objects;
    return objects;
  }
  // The concrete class, as written.
  std::string kind() const {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
    std::string text = status == 0 && name ? name : typeid(*this).name();
    std::free(name);
    if (auto at = text.rfind("::"); at != std::string::npos) text.erase(0, at + 2);
    return text;
  }
};

// A task for the loop after `milliseconds` (a thread timer: the loop
// dispatches it like any message).
void later(unsigned milliseconds, std::function<void()> task) {
  static std::map<UINT_PTR, std::function<void()>> tasks;
  const UINT_PTR id = SetTimer(nullptr, 0, milliseconds, [](HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    auto found = tasks.find(timer);
    if (found == tasks.end()) return;
    auto run = std::move(found->second);
    tasks.erase(found);
    run();
  });
  tasks[id] = std::move(task);
}

template <typename Interface>
class Counted : public Interface, public Tracked {
 public:
  explicit Counted(std::initializer_list<GUID> iids) : iids_(iids) { ++alive; }
  ~Counted() override { --alive; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    bool known = IsEqualGUID(riid, IID_IUnknown);
    for (const GUID& iid : iids_) known = known || IsEqualGUID(riid, iid);
    if (known) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    long left = --references_;
    if (left < 0) {
      ++over_released;
      return 0;
    }
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  std::atomic<long> references_{1};
  std::vector<GUID> iids_;
};

#define STUB(name) \
  HRESULT STDMETHODCALLTYPE name(...) override { return E_NOTIMPL; }

constexpr GUID guid(unsigned long a, unsigned short b, unsigned short c, std::initializer_list<unsigned char> d) {
  GUID g{a, b, c, {}};
  std::size_t i = 0;
  for (unsigned char x : d) g.Data4[i++] = x;
  return g;
}

// Published IIDs of the interfaces this stand-in offers.
constexpr GUID iid_controller = guid(0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f});
constexpr GUID iid_controller3 = guid(0xf9614724, 0x5d2b, 0x41dc, {0xae, 0xf7, 0x73, 0xd6, 0x2b, 0x51, 0x54, 0x3b});
constexpr GUID iid_webview = guid(0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e});
constexpr GUID iid_settings = guid(0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00});
constexpr GUID iid_settings7 = guid(0x488dc902, 0x35ef, 0x42d2, {0xbc, 0x7d, 0x94, 0xb6, 0x5c, 0x4b, 0xc4, 0x9c});
constexpr GUID iid_settings8 = guid(0x9e6b0e8f, 0x86ad, 0x4e81, {0x81, 0x47, 0xa9, 0xb5, 0xed, 0xb6, 0x86, 0x50});


std::string sha256(const void* data, std::size_t size) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32] = {};
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
      BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
    BCryptHashData(hash, static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(size), 0);
    BCryptFinishHash(hash, digest, sizeof digest, 0);
  }
  if (hash) BCryptDestroyHash(hash);
  if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) out += {hex[b >> 4], hex[b & 15]};
  return out;
}


HRESULT copy_out(const std::string& text, LPWSTR* out) { return co_task_copy(widen(text), out); }

// Minimal event arguments for events whose arguments the program reads nothing of.
// The event handlers an object holds until it goes, each with its token.
class HeldHandlers {
 public:
  HeldHandlers() { all().insert(this); }
  HeldHandlers(const HeldHandlers&) = delete;
  HeldHandlers& operator=(const HeldHandlers&) = delete;
  ~HeldHandlers() {
    release_all();
    all().erase(this);
  }
  HRESULT keep(IUnknown* handler, wv2::EventToken* token) {
    if (!handler || !token) return E_POINTER;
    handler->AddRef();
    handlers_.push_back(handler);
    token->value = static_cast<std::int64_t>(handlers_.size());
    return S_OK;
  }
  // Closed, as documented: every handler let go at once.
  void release_all() {
    for (IUnknown* handler : std::exchange(handlers_, {})) handler->Release();
  }
  // Handlers still held by any object, at exit.
  static std::size_t held() {
    std::size_t count = 0;
    for (const HeldHandlers* holder : all()) count += holder->handlers_.size();
    return count;
  }

 private:
  static std::set<HeldHandlers*>& all() {
    static std::set<HeldHandlers*> holders;
    return holders;
  }
  std::vector<IUnknown*> handlers_;
};

// The orders the documentation leaves open, chosen from the scenario's
// seed ({"config": {"seed": N}}) and logged as they are chosen; without a
// seed, the one order each place always had.
class Orders {
 public:
  static Orders& get() {
    static Orders orders;
    return orders;
  }
  bool seeded() const { return seeded_; }
  // One of `count` ways for `what`; 0 without a seed.
  unsigned choose(const char* what, unsigned count) {
    if (!seeded_ || count < 2) return 0;
    const unsigned value = static_cast<unsigned>(random_() % count);
    log({{"event", "choice"}, {"what", what}, {"value", value}, {"of", count}});
    return value;
  }

 private:
  Orders() {
    const json c = config();
    if (c.contains("seed") && c["seed"].is_number_unsigned()) {
      seeded_ = true;
      random_.seed(c["seed"].get<std::uint32_t>());
      log({{"event", "seed"}, {"seed", c["seed"]}});
    }
  }
  bool seeded_ = false;
  std::mt19937 random_;
};

std::string replace_key(std::string text, const std::string& key) {
  for (std::size_t at = text.find("{KEY}"); at != std::string::npos; at = text.find("{KEY}", at + key.size()))
    text.replace(at, 5, key);
  return text;
}

// How the runtime matches a request filter, as Microsoft documents it: the
// request's URI normalised (scheme and host lower-cased, the fragment
// removed) against a glob in which * matches any run of characters and ?
// exactly one.
std::string normalised_uri(std::string uri) {
  uri.erase(std::min(uri.find('#'), uri.size()));
  const auto colon = uri.find(':');
  if (colon == std::string::npos) return uri;
  auto lower = [&uri](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < uri.size(); ++i)
      if (uri[i] >= 'A' && uri[i] <= 'Z') uri[i] = static_cast<char>(uri[i] - 'A' + 'a');
  };
  lower(0, colon);
  if (uri.compare(colon, 3, "://") == 0) lower(colon + 3, std::min(uri.find_first_of("/?", colon + 3), uri.size()));
  return uri;
}

bool glob_matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool filter_matches(std::string_view pattern, const std::string& uri) { return glob_matches(pattern, normalised_uri(uri)); }

// A creation's completion, posted. {"config": {"close-before-completion":
// "environment" | "controller"}}: the user's close lands in the queue just
// before that completion, or, with a seed, before or just after it; with
// "close-before-completion-at": N, only the Nth creation of that kind's
// (a web view made again, say).
void post_completion(const char* what, std::function<void()> task) {
  static std::map<std::string, int> made;
  const int nth = ++made[what];
  const int at = config().value("close-before-completion-at", 0);
  const bool racing = config().value("close-before-completion", "") == std::string(what) && (at == 0 || at == nth);
  const bool close_first = racing && Orders::get().choose("close-or-completion", 2) == 0;
  auto close = [what](const char* when) {
    if (HWND main = FindWindowW(L"CorvanderWindow", nullptr)) PostMessageW(main, WM_CLOSE, 0, 0);
    log({{"event", "close-posted"}, {when, what}});
  };
  if (close_first) close("before");
  post(std::move(task));
  if (racing && !close_first) close("after");
}

void log_setting(const char* name, const json& value) { log({{"event", "setting"}, {"name", name}, {"value", value}}); }

}  // namespace
