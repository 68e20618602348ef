#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/base/Text.h"
#include "platform/registry/Hive.h"

namespace platform::registry {

using detail::Hive;
using detail::Key;
using detail::Value;

namespace {

enum HiveIndex { kSystem = 0, kUser = 1, kUserDefault = 2 };
constexpr std::array<const char*, 3> kHiveFiles = {"system.reg", "user.reg", "userdef.reg"};
// Wine's own names for the keys the hives are mounted at; the user's SID is the same in every Wine prefix.
constexpr std::array<std::u16string_view, 3> kHiveRoots = {u"REGISTRY\\Machine", u"REGISTRY\\User\\S-1-5-21-0-0-0-1000",
                                                           u"REGISTRY\\User\\.Default"};
constexpr std::u16string_view kWowNode = u"wow6432node";
constexpr std::u16string_view kLinkValue = u"symboliclinkvalue";
constexpr int kMaxLinkHops = 16;
constexpr HKEY kHandleStep = 4;

// The keys a win64 prefix shares between the two views, as Wine makes them: links from below Software\Wow6432Node
// (and Software\Classes\Wow6432Node) to the native key. Used when we create a prefix ourselves.
struct SharedKey {
  std::u16string_view at;      // below HKLM
  std::u16string_view target;  // below HKLM
};
constexpr SharedKey kSharedKeys[] = {
    {u"Software\\Classes\\Wow6432Node\\AppId", u"Software\\Classes\\AppId"},
    {u"Software\\Classes\\Wow6432Node\\Protocols", u"Software\\Classes\\Protocols"},
    {u"Software\\Classes\\Wow6432Node\\TypeLib", u"Software\\Classes\\TypeLib"},
    {u"Software\\Wow6432Node\\Classes", u"Software\\Classes\\Wow6432Node"},
    {u"Software\\Wow6432Node\\Microsoft\\Clients", u"Software\\Microsoft\\Clients"},
    {u"Software\\Wow6432Node\\Microsoft\\Cryptography\\Services", u"Software\\Microsoft\\Cryptography\\Services"},
    {u"Software\\Wow6432Node\\Microsoft\\OLE", u"Software\\Microsoft\\OLE"},
    {u"Software\\Wow6432Node\\Microsoft\\RPC", u"Software\\Microsoft\\RPC"},
    {u"Software\\Wow6432Node\\Microsoft\\SystemCertificates", u"Software\\Microsoft\\SystemCertificates"},
    {u"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths",
     u"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths"},
    {u"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Policies",
     u"Software\\Microsoft\\Windows\\CurrentVersion\\Policies"},
    {u"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Setup",
     u"Software\\Microsoft\\Windows\\CurrentVersion\\Setup"},
    {u"Software\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
     u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts"},
    {u"Software\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
     u"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes"},
    {u"Software\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
     u"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList"},
    {u"Software\\Wow6432Node\\Policies", u"Software\\Policies"},
    {u"Software\\Wow6432Node\\Registered Applications", u"Software\\Registered Applications"},
};

// Where a path has led: a key of a hive, or (hive -1) HKEY_USERS itself, which holds the two user hives.
struct Location {
  int hive = -1;
  Key* key = nullptr;
};

struct OpenKey {
  bool used = false;
  bool deleted = false;  // the key was deleted while open
  Location loc;
};

bool IsTextType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }
bool IsPredefined(HKEY h) { return h >= HKEY_CLASSES_ROOT && h <= HKEY_USERS; }

std::vector<BYTE> Utf16Bytes(std::u16string_view s) {
  std::vector<BYTE> out;
  out.reserve(s.size() * 2);
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  return out;
}

std::u16string BytesUtf16(const std::vector<BYTE>& data) {
  std::u16string s(data.size() / 2, u'\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  return s;
}

// Value data as the "A" functions hand it out: text types in UTF-8, everything else as stored.
std::vector<BYTE> ApiData(const Value& v) {
  if (!IsTextType(v.type)) return v.data;
  std::string utf8 = text::Utf16ToUtf8(BytesUtf16(v.data));
  return std::vector<BYTE>(utf8.begin(), utf8.end());
}

std::vector<std::u16string> SplitNames(std::u16string_view path) {
  std::vector<std::u16string> parts;
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t sep = path.find(u'\\', from);
    if (sep == std::u16string_view::npos) sep = path.size();
    if (sep > from) parts.emplace_back(path.substr(from, sep - from));
    from = sep + 1;
  }
  return parts;
}

// A sub key path of the caller. Windows NT refuses one that starts with a backslash (Wine too, seen); empty parts
// between backslashes are skipped as Wine skips them.
LONG SplitSubKey(std::string_view sub, std::vector<std::u16string>& out) {
  if (!sub.empty() && sub.front() == '\\') return ERROR_BAD_PATHNAME;
  for (auto& p : SplitNames(text::Utf8ToUtf16(sub))) out.push_back(std::move(p));
  return ERROR_SUCCESS;
}

std::string ReadWholeFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "cannot read " + file.string());
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

struct Registry::Impl {
  std::filesystem::path prefix;
  std::array<Hive, 3> hives;
  std::array<std::optional<HiveError>, 3> unreadable;  // a hive that could not be read again: never written over
  View view = View::Wow32;
  std::vector<OpenKey> handles;

  // A registry opened with Open reads each hive when a path first reaches it.
  std::array<bool, 3> loaded{true, true, true};

  Hive& At(int i) {
    const auto n = static_cast<std::size_t>(i);
    if (!loaded[n]) {
      // A user hive that has no file takes the machine's architecture for its header.
      const Arch newArch = (n == kSystem || std::filesystem::exists(prefix / kHiveFiles[n])) ? Arch::Win32 : arch();
      hives[n] = ReadHive(prefix, n, newArch);
      loaded[n] = true;
    }
    return hives[n];
  }

  Arch arch() { return At(kSystem).arch; }

  std::u16string UserSid() {
    const std::u16string& r = At(kUser).rootPath;
    std::size_t sep = r.rfind(u'\\');
    return sep == std::u16string::npos ? r : r.substr(sep + 1);
  }

  std::uint64_t revision = 0;

  void Touch(int hive, Key* k) {
    ++revision;
    k->DropBlock();
    k->modified = detail::FileTimeNow();
    hives[static_cast<std::size_t>(hive)].changed = true;
  }

  // The 32-bit view of a win64 prefix, as Wine presents it: a key of HKLM that has a sub key Wow6432Node (Software)
  // stands for that sub key, unless the path names Wow6432Node itself. The keys both views share (App Paths,
  // the Microsoft keys Windows lists as shared, ...) are links below Wow6432Node that lead back to the native key,
  // so they need no rule of their own; everything else below Software, such as Uninstall and SharedDLLs, is
  // separate for 32-bit programs. HKCU is not redirected. Classes has a rule of its own.
  Location Redirect(Location loc, const std::u16string* next) {
    if (loc.hive != kSystem || !Viewing32()) return loc;
    if (Key* classes = NativeClasses()) {
      Key* wow = classes->FindSubkey(kWowNode);
      if (wow && (loc.key == classes || loc.key == wow)) {
        loc.key = next && IsPerViewClass(detail::Fold(*next)) ? wow : classes;
        return loc;
      }
    }
    if (next && detail::Fold(*next) == kWowNode) return loc;
    if (Key* w = loc.key->FindSubkey(kWowNode)) loc.key = w;
    return loc;
  }

  // (The view first: the architecture is the system hive's, read only when a path reaches it.)
  bool Viewing32() { return view == View::Wow32 && arch() == Arch::Win64; }

  Key* NativeClasses() {
    Key* software = At(kSystem).root->FindSubkey(u"software");
    return software ? software->FindSubkey(u"classes") : nullptr;
  }

  // Classes is one key for both views, as Wine 8 (like Windows 7 and later) has it, but for the few sub keys that
  // hold per-architecture COM registrations: those of a 32-bit program live below Classes\Wow6432Node. However
  // Classes is reached (HKCR, HKLM\Software\Classes, HKLM\Software\Wow6432Node\Classes, which is a link to
  // Classes\Wow6432Node), and with Wow6432Node named below it, it is that one key.
  static bool IsPerViewClass(std::u16string_view folded) {
    for (std::u16string_view k : {u"clsid", u"directshow", u"interface", u"media type", u"mediafoundation"}) {
      if (folded == k) return true;
    }
    return false;
  }

  // Whether a Wow6432Node named below Classes in the 32-bit view is passed over: Classes already is that view.
  bool PassesOver(const Location& loc, const std::u16string& part) {
    if (loc.hive != kSystem || detail::Fold(part) != kWowNode || !Viewing32()) return false;
    Key* classes = NativeClasses();
    return classes && classes->FindSubkey(kWowNode) && loc.key == classes;
  }

  LONG FollowLinks(Location& loc, bool create, int& hops) {
    while (loc.key && loc.key->link) {
      if (++hops > kMaxLinkHops) return ERROR_BADKEY;
      Value* v = loc.key->FindValue(kLinkValue);
      if (!v || v->type != REG_LINK) return ERROR_FILE_NOT_FOUND;
      std::u16string target = BytesUtf16(v->data);
      while (!target.empty() && target.back() == u'\0') target.pop_back();
      std::u16string_view t = target;
      if (t.starts_with(u'\\')) t.remove_prefix(1);
      std::u16string folded = detail::Fold(t);
      int hive = -1;
      std::size_t rest = 0;
      // The hives read so far first; only a link that leads elsewhere needs the others' roots.
      for (bool all : {false, true}) {
        for (int i = 0; i < 3 && hive < 0; ++i) {
          if (!all && !loaded[static_cast<std::size_t>(i)]) continue;
          std::u16string root = detail::Fold(At(i).rootPath);
          if (folded.starts_with(root) && (folded.size() == root.size() || folded[root.size()] == u'\\')) {
            hive = i;
            rest = root.size();
          }
        }
      }
      if (hive < 0) return ERROR_FILE_NOT_FOUND;
      Location to{hive, At(hive).root.get()};
      LONG r = Walk(to, SplitNames(t.substr(rest)), create, false, hops, loc);
      if (r != ERROR_SUCCESS) return r;
    }
    return ERROR_SUCCESS;
  }

  LONG Walk(Location loc, const std::vector<std::u16string>& parts, bool create, bool redirect, int& hops,
            Location& out) {
    for (const auto& part : parts) {
      if (redirect) {
        loc = Redirect(loc, &part);
        if (PassesOver(loc, part)) continue;
      }
      if (loc.hive < 0) {
        if (detail::Fold(part) == u".default") {
          loc = {kUserDefault, At(kUserDefault).root.get()};
        } else if (detail::Fold(part) == detail::Fold(UserSid())) {
          loc = {kUser, At(kUser).root.get()};
        } else {
          return create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        }
        continue;
      }
      Key* child = loc.key->FindSubkey(detail::Fold(part));
      if (!child) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        Touch(loc.hive, loc.key);
        child = loc.key->AddSubkey(part, *hives[static_cast<std::size_t>(loc.hive)].names);
        Touch(loc.hive, child);
      }
      loc.key = child;
      if (LONG r = FollowLinks(loc, create, hops); r != ERROR_SUCCESS) return r;
    }
    if (redirect) loc = Redirect(loc, nullptr);
    out = loc;
    return ERROR_SUCCESS;
  }

  // The starting point of a handle: a predefined root (with the path it stands for) or an open key.
  LONG Start(HKEY h, Location& loc, std::vector<std::u16string>& parts, bool& predefined) {
    predefined = IsPredefined(h);
    switch (h) {
      case HKEY_CLASSES_ROOT:
        loc = {kSystem, At(kSystem).root.get()};
        parts = {u"Software", u"Classes"};
        return ERROR_SUCCESS;
      case HKEY_CURRENT_USER:
        loc = {kUser, At(kUser).root.get()};
        return ERROR_SUCCESS;
      case HKEY_LOCAL_MACHINE:
        loc = {kSystem, At(kSystem).root.get()};
        return ERROR_SUCCESS;
      case HKEY_USERS:
        loc = {};
        return ERROR_SUCCESS;
      default:
        break;
    }
    if (h == 0 || h % kHandleStep != 0 || h / kHandleStep > handles.size()) return ERROR_INVALID_HANDLE;
    const OpenKey& k = handles[h / kHandleStep - 1];
    if (!k.used) return ERROR_INVALID_HANDLE;
    if (k.deleted) return ERROR_KEY_DELETED;
    loc = k.loc;
    return ERROR_SUCCESS;
  }

  // The key a handle and an optional sub key path name.
  LONG Resolve(HKEY h, const char* sub, bool create, Location& out) {
    Location loc;
    std::vector<std::u16string> parts;
    bool predefined = false;
    if (LONG r = Start(h, loc, parts, predefined); r != ERROR_SUCCESS) return r;
    if (sub) {
      if (LONG r = SplitSubKey(sub, parts); r != ERROR_SUCCESS) return r;
    }
    if (!predefined && parts.empty()) {
      out = loc;  // an open key stays the key it was opened on
      return ERROR_SUCCESS;
    }
    int hops = 0;
    return Walk(loc, parts, create, true, hops, out);
  }

  HKEY NewHandle(Location loc) {
    std::size_t i = 0;
    while (i < handles.size() && handles[i].used) ++i;
    if (i == handles.size()) handles.emplace_back();
    handles[i] = OpenKey{true, false, loc};
    return static_cast<HKEY>((i + 1) * kHandleStep);
  }

  void MakeLink(const std::u16string& at, std::u16string_view target) {
    Location loc;
    int hops = 0;
    Walk({kSystem, hives[kSystem].root.get()}, SplitNames(at), true, false, hops, loc);
    loc.key->link = true;
    loc.key->options = {"#link"};
    std::u16string full = u"\\Registry\\Machine\\";
    full += target;
    Value v;
    v.name = u"SymbolicLinkValue";
    v.folded = detail::Fold(v.name);
    v.type = REG_LINK;
    v.data = Utf16Bytes(full);
    loc.key->SetValue(std::move(v));
    Location ignored;
    hops = 0;
    Walk({kSystem, hives[kSystem].root.get()}, SplitNames(target), true, false, hops, ignored);
  }

  // A missing hive file is an empty hive (of newArch). Throws HiveError.
  static Hive ReadHive(const std::filesystem::path& prefix, std::size_t i, Arch newArch) {
    std::filesystem::path file = prefix / kHiveFiles[i];
    if (!std::filesystem::exists(file)) return detail::NewHive(file, std::u16string(kHiveRoots[i]), newArch);
    Hive hive = detail::ParseHive(ReadWholeFile(file), file);
    if (hive.rootPath.empty()) hive.rootPath = kHiveRoots[i];
    return hive;
  }

  static std::array<Hive, 3> ReadHives(const std::filesystem::path& prefix,
                                       std::array<std::optional<HiveError>, 3>* errors) {
    std::array<Hive, 3> out;
    for (std::size_t i = 0; i < 3; ++i) {
      try {
        out[i] = ReadHive(prefix, i, out[kSystem].arch);
      } catch (const HiveError& e) {
        if (!errors) throw;
        (*errors)[i] = e;
      }
    }
    return out;
  }
};

Registry::Registry(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Registry::Registry(Registry&&) noexcept = default;
Registry& Registry::operator=(Registry&&) noexcept = default;
Registry::~Registry() = default;

Registry Registry::Load(const std::filesystem::path& prefixDir) {
  auto impl = std::make_unique<Impl>();
  impl->prefix = prefixDir;
  impl->hives = Impl::ReadHives(prefixDir, nullptr);
  return Registry(std::move(impl));
}

Registry Registry::Open(const std::filesystem::path& prefixDir) {
  auto impl = std::make_unique<Impl>();
  impl->prefix = prefixDir;
  impl->loaded = {false, false, false};
  return Registry(std::move(impl));
}

Registry Registry::Create(const std::filesystem::path& prefixDir, Arch arch) {
  auto impl = std::make_unique<Impl>();
  impl->prefix = prefixDir;
  for (std::size_t i = 0; i < 3; ++i) {
    impl->hives[i] = detail::NewHive(prefixDir / kHiveFiles[i], std::u16string(kHiveRoots[i]), arch);
    impl->hives[i].changed = true;
  }
  if (arch == Arch::Win64) {
    Location ignored;
    int hops = 0;
    impl->Walk({kSystem, impl->hives[kSystem].root.get()}, {u"Software", u"Wow6432Node"}, true, false, hops, ignored);
    for (const auto& s : kSharedKeys) impl->MakeLink(std::u16string(s.at), s.target);
  }
  return Registry(std::move(impl));
}

Arch Registry::Architecture() const { return impl_->arch(); }
const std::filesystem::path& Registry::PrefixDir() const { return impl_->prefix; }
void Registry::SetView(View view) { impl_->view = view; }
View Registry::CurrentView() const { return impl_->view; }

bool Registry::HasUnsavedChanges() const {
  for (const auto& h : impl_->hives) {
    if (h.changed) return true;
  }
  return false;
}

void Registry::Save() {
  for (std::size_t i = 0; i < 3; ++i) {
    Hive& h = impl_->hives[i];
    if (!h.changed) continue;
    if (impl_->unreadable[i]) throw *impl_->unreadable[i];
    std::filesystem::create_directories(impl_->prefix);
    detail::RenderHive(h, true, true);
    detail::WriteFileAtomically(h.file, *h.buffer);
    h.changed = false;
  }
}

std::uint64_t Registry::Revision() const { return impl_->revision; }

void Registry::Reload() {
  Impl& m = *impl_;
  ++m.revision;
  // Where each open key is, by name, so that it can be found again in the new tree.
  struct Where {
    int hive;
    std::vector<std::u16string> folded;
  };
  std::vector<std::optional<Where>> where(m.handles.size());
  for (std::size_t i = 0; i < m.handles.size(); ++i) {
    const OpenKey& k = m.handles[i];
    if (!k.used || k.deleted || k.loc.hive < 0) continue;
    Where w{k.loc.hive, {}};
    for (const Key* p = k.loc.key; p && p->parent; p = p->parent)
      w.folded.insert(w.folded.begin(), detail::Fold(p->name));
    where[i] = std::move(w);
  }

  std::array<std::optional<HiveError>, 3> errors;
  std::array<Hive, 3> fresh = Impl::ReadHives(m.prefix, &errors);
  m.loaded = {true, true, true};
  for (std::size_t i = 0; i < 3; ++i) {
    if (errors[i]) {
      m.unreadable[i] = errors[i];
      m.hives[i].changed = false;
    }
  }
  for (const auto& e : errors) {
    if (e) throw *e;
  }
  m.hives = std::move(fresh);
  m.unreadable = {};
  for (std::size_t i = 0; i < m.handles.size(); ++i) {
    if (!where[i]) continue;
    Key* k = m.hives[static_cast<std::size_t>(where[i]->hive)].root.get();
    for (const auto& f : where[i]->folded) {
      k = k->FindSubkey(f);
      if (!k) break;
    }
    if (k) {
      m.handles[i].loc.key = k;
    } else {
      m.handles[i].deleted = true;
    }
  }
}

LONG Registry::RegCreateKeyA(HKEY hKey, const char* lpSubKey, HKEY* phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = 0;
  Location loc;
  if (LONG r = impl_->Resolve(hKey, lpSubKey, true, loc); r != ERROR_SUCCESS) return r;
  *phkResult = impl_->NewHandle(loc);
  return ERROR_SUCCESS;
}

LONG Registry::RegOpenKeyA(HKEY hKey, const char* lpSubKey, HKEY* phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = 0;
  Location loc;
  if (LONG r = impl_->Resolve(hKey, lpSubKey, false, loc); r != ERROR_SUCCESS) return r;
  *phkResult = impl_->NewHandle(loc);
  return ERROR_SUCCESS;
}

LONG Registry::RegCloseKey(HKEY hKey) {
  if (IsPredefined(hKey)) return ERROR_SUCCESS;
  auto& handles = impl_->handles;
  if (hKey == 0 || hKey % kHandleStep != 0 || hKey / kHandleStep > handles.size()) return ERROR_INVALID_HANDLE;
  OpenKey& k = handles[hKey / kHandleStep - 1];
  if (!k.used) return ERROR_INVALID_HANDLE;
  k = OpenKey{};
  return ERROR_SUCCESS;
}

LONG Registry::RegDeleteKeyA(HKEY hKey, const char* lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  Location loc;
  if (LONG r = impl_->Resolve(hKey, lpSubKey, false, loc); r != ERROR_SUCCESS) return r;
  if (loc.hive < 0 || !loc.key->parent) return ERROR_ACCESS_DENIED;
  // Windows NT deletes only keys without sub keys.
  if (!loc.key->subkeys.empty()) return ERROR_ACCESS_DENIED;
  for (auto& h : impl_->handles) {
    if (h.used && h.loc.key == loc.key) h.deleted = true;
  }
  Key* parent = loc.key->parent;
  impl_->Touch(loc.hive, parent);
  parent->RemoveSubkey(loc.key);
  return ERROR_SUCCESS;
}

LONG Registry::RegDeleteValueA(HKEY hKey, const char* lpValueName) {
  Location loc;
  if (LONG r = impl_->Resolve(hKey, nullptr, false, loc); r != ERROR_SUCCESS) return r;
  if (loc.hive < 0) return ERROR_FILE_NOT_FOUND;
  std::u16string folded = detail::Fold(text::Utf8ToUtf16(lpValueName ? lpValueName : ""));
  if (!loc.key->FindValue(folded)) return ERROR_FILE_NOT_FOUND;
  impl_->Touch(loc.hive, loc.key);
  loc.key->RemoveValue(folded);
  return ERROR_SUCCESS;
}

LONG Registry::RegQueryValueExA(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                                DWORD* lpcbData) {
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  Location loc;
  if (LONG r = impl_->Resolve(hKey, nullptr, false, loc); r != ERROR_SUCCESS) return r;
  if (loc.hive < 0) return ERROR_FILE_NOT_FOUND;
  const Value* v = loc.key->FindValue(detail::Fold(text::Utf8ToUtf16(lpValueName ? lpValueName : "")));
  if (!v) return ERROR_FILE_NOT_FOUND;
  std::vector<BYTE> data = ApiData(*v);
  auto size = static_cast<DWORD>(data.size());
  if (lpType) *lpType = v->type;
  if (!lpData) {
    if (lpcbData) *lpcbData = size;
    return ERROR_SUCCESS;
  }
  if (*lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  std::copy(data.begin(), data.end(), lpData);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

LONG Registry::RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD /*Reserved*/, DWORD dwType, const BYTE* lpData,
                              DWORD cbData) {
  if (!lpData && cbData) return ERROR_NOACCESS;
  Location loc;
  if (LONG r = impl_->Resolve(hKey, nullptr, false, loc); r != ERROR_SUCCESS) return r;
  if (loc.hive < 0) return ERROR_ACCESS_DENIED;
  Value v;
  v.name = text::Utf8ToUtf16(lpValueName ? lpValueName : "");
  v.folded = detail::Fold(v.name);
  v.type = dwType;
  if (IsTextType(dwType)) {
    std::string_view utf8(reinterpret_cast<const char*>(lpData), cbData);
    v.data = Utf16Bytes(text::Utf8ToUtf16(utf8));
  } else if (cbData) {
    v.data.assign(lpData, lpData + cbData);
  }
  impl_->Touch(loc.hive, loc.key);
  loc.key->SetValue(std::move(v));
  return ERROR_SUCCESS;
}

LONG Registry::RegSetValueExW(HKEY hKey, const char16_t* lpValueName, DWORD /*Reserved*/, DWORD dwType,
                              const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_NOACCESS;
  Location loc;
  if (LONG r = impl_->Resolve(hKey, nullptr, false, loc); r != ERROR_SUCCESS) return r;
  if (loc.hive < 0) return ERROR_ACCESS_DENIED;
  Value v;
  v.name = lpValueName ? std::u16string(lpValueName) : std::u16string();
  v.folded = detail::Fold(v.name);
  v.type = dwType;
  if (cbData) v.data.assign(lpData, lpData + cbData);
  impl_->Touch(loc.hive, loc.key);
  loc.key->SetValue(std::move(v));
  return ERROR_SUCCESS;
}

LONG Registry::RegEnumKeyA(HKEY hKey, DWORD dwIndex, char* lpName, DWORD cchName) {
  Location loc;
  if (LONG r = impl_->Resolve(hKey, nullptr, false, loc); r != ERROR_SUCCESS) return r;
  std::u16string name;
  if (loc.hive < 0) {
    if (dwIndex > 1) return ERROR_NO_MORE_ITEMS;
    name = dwIndex == 0 ? std::u16string(u".Default") : impl_->UserSid();
  } else {
    if (dwIndex >= loc.key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    name = loc.key->subkeys[dwIndex]->name;
  }
  if (!lpName) return ERROR_INVALID_PARAMETER;
  std::string utf8 = text::Utf16ToUtf8(name);
  if (utf8.size() + 1 > cchName) return ERROR_MORE_DATA;
  std::copy(utf8.begin(), utf8.end(), lpName);
  lpName[utf8.size()] = '\0';
  return ERROR_SUCCESS;
}

std::optional<std::vector<std::string>> Registry::SubKeys(HKEY root, std::string_view path) const {
  Location loc;
  std::string sub(path);
  if (impl_->Resolve(root, sub.c_str(), false, loc) != ERROR_SUCCESS) return std::nullopt;
  std::vector<std::string> out;
  if (loc.hive < 0) {
    out = {".Default", text::Utf16ToUtf8(impl_->UserSid())};
  } else {
    for (const auto& k : loc.key->subkeys) out.push_back(text::Utf16ToUtf8(k->name));
  }
  return out;
}

std::optional<std::vector<ValueInfo>> Registry::Values(HKEY root, std::string_view path) const {
  Location loc;
  std::string sub(path);
  if (impl_->Resolve(root, sub.c_str(), false, loc) != ERROR_SUCCESS) return std::nullopt;
  std::vector<ValueInfo> out;
  if (loc.hive < 0) return out;
  for (const auto& v : loc.key->values) out.push_back({text::Utf16ToUtf8(v.name), v.type, ApiData(v)});
  return out;
}

}  // namespace platform::registry
