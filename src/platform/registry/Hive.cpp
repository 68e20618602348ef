/*
 * Reads a Wine registry text file into a tree of keys, looks things up in it, changes it and
 * writes it back. Parsing checks the whole text but normally leaves a key with just a view of its
 * block in hive.buffer; Materialize later parses that block into the key's lists. RenderHive
 * copies blocks or renders keys from their lists, and WriteFileAtomically replaces the file on
 * disk. A block is valid as long as the buffer it points into, so blocks are cleared before the
 * buffer is swapped. Subkeys and values stay sorted by folded name, which the binary searches
 * need.
 */
#include "platform/registry/Hive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/base/Text.h"

namespace platform::registry {

HiveError::HiveError(std::filesystem::path file, int line, const std::string& what)
    : std::runtime_error(file.string() + ":" + std::to_string(line) + ": " + what),
      file_(std::move(file)),
      line_(line) {}

namespace detail {

namespace {

// Key times count 100-nanosecond ticks from 1601, while the number on a key line counts seconds
// from 1970; these two constants convert between them.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kSecondsFrom1601To1970 = 11'644'473'600;
constexpr std::size_t kWrapColumn = 76;  // Wine breaks a hex line once it is longer than this

bool IsHexDigit(char16_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Gives -1 for the '\0' that Peek returns past the end too, so digit loops stop there by
// themselves.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Lowers one UTF-16 unit for ASCII, Latin-1, Latin Extended-A, Greek and basic Cyrillic. Anything
// else, surrogates included, comes back as it is and so compares by exact value. One unit gives
// one unit, which lets CompareFolded fold while it walks.
char16_t FoldUnit(char16_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<char16_t>(c + 32) : c;
  // 0xD7 is the multiplication sign; adding 32 would make it equal to the division sign 0xF7.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  if (c >= 0x100 && c <= 0x17F) {
    // These have no partner one step away in this range, so the even and odd rule below must not
    // touch them.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (c == 0x178) return 0xFF;
    // Upper case is even up to 0x137 and from 0x14A to 0x177, and odd in the rest: 0x100 becomes
    // 0x101, 0x139 becomes 0x13A.
    bool upperEven = (c < 0x138) || (c > 0x149 && c < 0x178);
    if (upperEven) return (c % 2 == 0) ? static_cast<char16_t>(c + 1) : c;
    return (c % 2 == 1) ? static_cast<char16_t>(c + 1) : c;
  }
  // 0x3A2 is unassigned; adding 32 would turn it into the final sigma 0x3C2.
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  return c;
}

std::u16string Fold(std::u16string_view name) {
  std::u16string out(name);
  for (auto& c : out) c = FoldUnit(c);
  return out;
}

// Orders name against a text that must already be folded, folding just the left side on the way,
// so a search needs no copy of the names it passes. The order is that of comparing two folded
// strings: first differing unit, then the shorter one first.
int CompareFolded(std::u16string_view name, std::u16string_view folded) {
  const std::size_t n = std::min(name.size(), folded.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t a = FoldUnit(name[i]);
    if (a != folded[i]) return a < folded[i] ? -1 : 1;
  }
  return name.size() < folded.size() ? -1 : name.size() > folded.size() ? 1 : 0;
}

namespace {

// Places v by v.folded, which the caller must have filled in. Values that arrive in sorted order
// are appended without a search.
void InsertValue(std::vector<Value>& values, Value v) {
  if (values.empty() || values.back().folded < v.folded) {
    values.push_back(std::move(v));
    return;
  }
  auto it = std::lower_bound(values.begin(), values.end(), v.folded,
                             [](const Value& e, const std::u16string& f) { return e.folded < f; });
  if (it != values.end() && it->folded == v.folded) {
    // A value set again keeps the name it was made with, as Windows keeps it.
    it->type = v.type;
    it->data = std::move(v.data);
  } else {
    values.insert(it, std::move(v));
  }
}

}  // namespace

// foldedName must be folded already; a name with capitals left in it would find nothing. Subkeys
// are folded during the comparison, since the search has just their names as written.
Key* Key::FindSubkey(std::u16string_view foldedName) const {
  auto it = std::lower_bound(
      subkeys.begin(), subkeys.end(), foldedName,
      [](const std::unique_ptr<Key>& k, std::u16string_view f) { return CompareFolded(k->name, f) < 0; });
  return (it != subkeys.end() && CompareFolded((*it)->name, foldedName) == 0) ? it->get() : nullptr;
}

// The pointer leads into the vector, so adding or removing a value can make it invalid.
Value* Key::FindValue(std::u16string_view foldedName) {
  std::vector<Value>& list = values.Get();
  auto it = std::lower_bound(list.begin(), list.end(), foldedName,
                             [](const Value& v, std::u16string_view f) { return v.folded < f; });
  return (it != list.end() && it->folded == foldedName) ? &*it : nullptr;
}

// Copies the name and returns a view of the copy. The vector holds pointers to the chunks, so its
// growth moves no characters and earlier views stay good for as long as the arena lives.
std::u16string_view NameArena::Keep(std::u16string_view name) {
  if (name.empty()) return {};
  if (name.size() > kChunkUnits / 8) {
    // A long name gets a chunk of its own, kept before the one being filled.
    auto own = std::make_unique<char16_t[]>(name.size());
    std::copy(name.begin(), name.end(), own.get());
    const char16_t* at = own.get();
    // used_ counts within the last chunk, so the long name's chunk goes in before it and filling
    // can go on.
    chunks_.insert(chunks_.empty() ? chunks_.end() : chunks_.end() - 1, std::move(own));
    return {at, name.size()};
  }
  // Names are not split over chunks. What is left unused at the end is less than an eighth of a
  // chunk, as longer names were dealt with above.
  if (kChunkUnits - used_ < name.size()) {
    chunks_.push_back(std::make_unique<char16_t[]>(kChunkUnits));
    used_ = 0;
  }
  char16_t* at = chunks_.back().get() + used_;
  std::copy(name.begin(), name.end(), at);
  used_ += name.size();
  return {at, name.size()};
}

SubkeyList::~SubkeyList() = default;

void SubkeyList::insert(const_iterator at, std::unique_ptr<Key> key) {
  // Taken as an index before any growth, because at points into the array that growth replaces.
  const std::size_t i = static_cast<std::size_t>(at - begin());
  if (size_ == capacity_) {
    const std::uint32_t grown = capacity_ ? capacity_ * 2 : 1;
    auto items = std::make_unique<std::unique_ptr<Key>[]>(grown);
    std::move(begin(), end(), items.get());
    items_ = std::move(items);
    capacity_ = grown;
  }
  // Moves from the back so that no key is overwritten before it has moved; the growth above made
  // sure of the free slot at the end.
  std::move_backward(items_.get() + i, end(), end() + 1);
  items_[i] = std::move(key);
  ++size_;
}

// Deletes the key at that place with all its subkeys. Moving the later ones down overwrites it;
// when it is the last, nothing moves and the reset deletes it.
void SubkeyList::erase(const_iterator at) {
  const std::size_t i = static_cast<std::size_t>(at - begin());
  std::move(items_.get() + i + 1, end(), items_.get() + i);
  items_[--size_].reset();
}

// Keeps a view, not a copy, so the text must stay in place until the block is replaced. An empty
// block means that the key has no text to be copied from.
void Key::SetBlock(std::string_view block) {
  if (block.size() > UINT32_MAX) {
    Materialize();
    block = {};
  }
  blockData_ = block.data();
  blockSize_ = static_cast<std::uint32_t>(block.size());
}

// Does not look for a key of the same name: call FindSubkey first, as ParseKey does, or there will
// be two. The name lives in names, which must outlast the key. The returned pointer stays good
// when the list grows, since the list holds pointers.
Key* Key::AddSubkey(std::u16string_view keyName, NameArena& names) {
  auto k = std::make_unique<Key>();
  const std::u16string folded = Fold(keyName);
  k->name = names.Keep(keyName);
  k->parent = this;
  Key* raw = k.get();
  if (subkeys.empty() || CompareFolded(subkeys.back()->name, folded) < 0) {
    subkeys.insert(subkeys.end(), std::move(k));
  } else {
    auto it = std::lower_bound(
        subkeys.begin(), subkeys.end(), folded,
        [](const std::unique_ptr<Key>& e, const std::u16string& f) { return CompareFolded(e->name, f) < 0; });
    subkeys.insert(it, std::move(k));
  }
  return raw;
}

void Key::SetValue(Value v) { InsertValue(values.Get(), std::move(v)); }

bool Key::RemoveValue(std::u16string_view foldedName) {
  Value* v = FindValue(foldedName);
  if (!v) return false;
  std::vector<Value>& list = values.Get();
  // v points into this same list, so the difference is its index.
  list.erase(list.begin() + (v - list.data()));
  return true;
}

// Finds the child by address, not by name. It is deleted with everything below it, so pointers to
// any of those keys dangle afterwards.
void Key::RemoveSubkey(const Key* child) {
  auto it = std::find_if(subkeys.begin(), subkeys.end(), [&](const auto& k) { return k.get() == child; });
  if (it != subkeys.end()) subkeys.erase(it);
}

// One second after the start of 1970 gives 10,000,000 ticks plus the offset,
// 116,444,736,010,000,000 in all.
std::uint64_t FileTimeNow() {
  auto since1970 =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return static_cast<std::uint64_t>(since1970 / 100) + kSecondsFrom1601To1970 * kTicksPerSecond;
}

// ---------------------------------------------------------------------------------------------------------------
// Reading

namespace {

// A cursor over the text, with line_ kept in step for error messages. Parse reads the header and
// hands over to ParseKey for key blocks, whose lines go through ParseLines and ParseValue. Text
// and path are referred to, not copied, so both must outlive the parser.
class Parser {
 public:
  Parser(std::string_view text, const std::filesystem::path& file) : text_(text), file_(file) {}

  void Parse(Hive& hive);
  // The lines of a block after its key line, into the key's own lists.
  void ParseBody(Key& key);

 private:
  [[noreturn]] void Fail(const std::string& what) const { throw HiveError(file_, line_, what); }
  // Past the end this gives '\0', so callers can look ahead without checking the length. A zero
  // byte in the text looks the same; AtEol tells them apart.
  char Peek(std::size_t k = 0) const { return pos_ + k < text_.size() ? text_[pos_ + k] : '\0'; }
  bool AtEol() const { return pos_ >= text_.size() || text_[pos_] == '\n'; }
  void EndLine() {
    if (!AtEol()) Fail("unexpected text at the end of the line");
    ++pos_;
    ++line_;
  }
  std::string_view RestOfLine() const {
    std::size_t nl = text_.find('\n', pos_);
    return text_.substr(pos_, nl - pos_);
  }
  void SkipLine() {
    std::size_t nl = text_.find('\n', pos_);
    // Needs a newline ahead: without one, npos + 1 is 0 and reading would start over. Parse
    // therefore refuses a text that does not end in a newline, and blocks end in one too.
    pos_ = nl + 1;
    ++line_;
  }

  // A text up to the closing character (']' for key names, '"' for strings, '\n' for the rest of the line),
  // escapes decoded.
  std::u16string ParseText(char close);
  std::uint64_t ParseHexNumber(int maxDigits);
  void ParseKey(Hive& hive);
  // The lines after a key line. Without keep they are only checked, and what is kept is the key's time and link.
  void ParseLines(Key& key, bool keep);
  void ParseValue(Value& v);
  std::vector<BYTE> ParseHexBytes();

  std::string_view text_;
  const std::filesystem::path& file_;
  std::size_t pos_ = 0;
  int line_ = 1;
  Value scratch_;  // values that are only checked
};

// Starts after the opening character and steps over the closing one. For '\n' the newline is left
// in place, so the caller can still skip the line. An escaped closing character is taken together
// with its backslash and does not end the text.
std::u16string Parser::ParseText(char close) {
  std::u16string out;
  for (;;) {
    char c = Peek();
    if (AtEol()) {
      if (close == '\n') return out;
      Fail(close == ']' ? "unterminated key name" : "unterminated text");
    }
    if (c == close) {
      ++pos_;
      return out;
    }
    auto uc = static_cast<unsigned char>(c);
    if (uc < 0x20) Fail("control character in a text");
    // The whole run of non-ASCII bytes is converted at once, so that a character of several bytes
    // is not cut apart.
    if (uc >= 0x80) {
      std::size_t start = pos_;
      while (static_cast<unsigned char>(Peek()) >= 0x80) ++pos_;
      out += text::Utf8ToUtf16(text_.substr(start, pos_ - start));
      continue;
    }
    ++pos_;
    if (c != '\\') {
      out += static_cast<char16_t>(c);
      continue;
    }
    char e = Peek();
    ++pos_;
    switch (e) {
      case '\\':
      case '"':
      case '[':
      case ']':
        out += static_cast<char16_t>(e);
        break;
      case 'a':
        out += u'\a';
        break;
      case 'b':
        out += u'\b';
        break;
      case 'e':
        out += u'\x1b';
        break;
      case 'f':
        out += u'\f';
        break;
      case 'n':
        out += u'\n';
        break;
      case 'r':
        out += u'\r';
        break;
      case 't':
        out += u'\t';
        break;
      case 'v':
        out += u'\v';
        break;
      // Takes at most four digits, so \x00e9a is the unit 0xE9 followed by the letter a.
      // EscapeName pads its escapes to suit this.
      case 'x': {
        unsigned v = 0;
        int n = 0;
        while (n < 4 && HexValue(Peek()) >= 0) {
          v = v * 16 + static_cast<unsigned>(HexValue(Peek()));
          ++pos_;
          ++n;
        }
        if (n == 0) Fail("\\x without hex digits");
        out += static_cast<char16_t>(v);
        break;
      }
      default:
        // One to three octal digits, the first already in e: \101 gives 65, the letter A.
        if (e >= '0' && e <= '7') {
          unsigned v = static_cast<unsigned>(e - '0');
          for (int n = 1; n < 3 && Peek() >= '0' && Peek() <= '7'; ++n)
            v = v * 8 + static_cast<unsigned>(Peek() - '0'), ++pos_;
          out += static_cast<char16_t>(v);
          break;
        }
        --pos_;
        Fail(e == '\n' || e == '\0' ? "text ends in a backslash" : std::string("unknown escape \\") + e);
    }
  }
}

// Stops at the first character that is no hex digit and leaves it to the caller. The callers allow
// 8 or 16 digits, so the result cannot overflow.
std::uint64_t Parser::ParseHexNumber(int maxDigits) {
  std::uint64_t v = 0;
  int n = 0;
  while (HexValue(Peek()) >= 0) {
    if (++n > maxDigits) Fail("number too long");
    v = v * 16 + static_cast<unsigned>(HexValue(Peek()));
    ++pos_;
  }
  if (n == 0) Fail("hex digits expected");
  return v;
}

// Leaves the cursor at the end of the last line for EndLine. No bytes at all is valid and gives
// empty data, and a comma may end the list.
std::vector<BYTE> Parser::ParseHexBytes() {
  std::vector<BYTE> out;
  for (;;) {
    // A value goes on over a backslash at the line end; line_ must count these lines too, or later
    // errors would name the wrong one.
    if (Peek() == '\\' && Peek(1) == '\n') {
      pos_ += 2;
      ++line_;
      if (pos_ >= text_.size()) Fail("file ends inside a value");
      while (Peek() == ' ' || Peek() == '\t') ++pos_;
      continue;
    }
    if (AtEol()) return out;
    int hi = HexValue(Peek());
    if (hi < 0) Fail("bad byte in hex data");
    ++pos_;
    // The second digit is optional: "a,0b" gives the bytes 0x0A and 0x0B.
    int lo = HexValue(Peek());
    unsigned b = static_cast<unsigned>(hi);
    if (lo >= 0) {
      b = b * 16 + static_cast<unsigned>(lo);
      ++pos_;
    }
    out.push_back(static_cast<BYTE>(b));
    if (Peek() == ',') {
      ++pos_;
    } else if (!AtEol() && !(Peek() == '\\' && Peek(1) == '\n')) {
      Fail("bad byte in hex data");
    }
  }
}

// Stores low byte first and adds the terminating zero unit that the file leaves out: "A" becomes
// 41 00 00 00. RenderValue takes that unit off again.
std::vector<BYTE> TextData(const std::u16string& s) {
  std::vector<BYTE> data;
  data.reserve((s.size() + 1) * 2);
  for (char16_t c : s) {
    data.push_back(static_cast<BYTE>(c & 0xFF));
    data.push_back(static_cast<BYTE>(c >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

// The cursor must be at '@' or a quote, which ParseLines has checked. v.folded is not touched, so
// a caller that keeps the value has to fill it.
void Parser::ParseValue(Value& v) {
  v.name.clear();
  if (Peek() == '@') {
    ++pos_;
  } else {
    ++pos_;  // the opening quote
    v.name = ParseText('"');
  }
  if (Peek() != '=') Fail("'=' expected after the value name");
  ++pos_;
  std::string_view rest = text_.substr(pos_, 16);
  if (Peek() == '"') {
    ++pos_;
    v.type = REG_SZ;
    v.data = TextData(ParseText('"'));
  } else if (rest.starts_with("str(")) {
    pos_ += 4;
    v.type = static_cast<DWORD>(ParseHexNumber(8));
    if (Peek() != ')' || Peek(1) != ':' || Peek(2) != '"') Fail("unknown value syntax");
    pos_ += 3;
    v.data = TextData(ParseText('"'));
  } else if (rest.starts_with("dword:")) {
    pos_ += 6;
    auto n = static_cast<std::uint32_t>(ParseHexNumber(8));
    v.type = REG_DWORD;
    // Low byte first: dword:00000102 is stored as 02 01 00 00.
    v.data = {static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), static_cast<BYTE>(n >> 16), static_cast<BYTE>(n >> 24)};
  } else if (rest.starts_with("hex:")) {
    pos_ += 4;
    v.type = REG_BINARY;
    v.data = ParseHexBytes();
  } else if (rest.starts_with("hex(")) {
    pos_ += 4;
    v.type = static_cast<DWORD>(ParseHexNumber(8));
    if (Peek() != ')' || Peek(1) != ':') Fail("unknown value syntax");
    pos_ += 2;
    v.data = ParseHexBytes();
  } else {
    Fail("unknown value syntax");
  }
  EndLine();
}

// Walks the path from the root, making the keys that are missing, then checks the lines below it
// and records the block they form.
void Parser::ParseKey(Hive& hive) {
  std::size_t blockStart = pos_;
  ++pos_;  // '['
  std::u16string path = ParseText(']');
  std::uint64_t headerTime = 0;
  if (Peek() == ' ') {
    ++pos_;
    if (!(Peek() >= '0' && Peek() <= '9')) Fail("bad key time");
    while (Peek() >= '0' && Peek() <= '9') headerTime = headerTime * 10 + static_cast<unsigned>(Peek() - '0'), ++pos_;
  }
  EndLine();

  Key* key = hive.root.get();
  std::size_t from = 0;
  for (;;) {
    std::size_t sep = path.find(u'\\', from);
    std::u16string_view part = std::u16string_view(path).substr(from, sep - from);
    if (part.empty()) {
      // EndLine has already counted the key line, so this goes back to name the right one.
      --line_;
      Fail("empty key name");
    }
    std::u16string folded = Fold(part);
    Key* next = nullptr;
    // Keys next to each other in a file often share their parents, so the last subkey is tried
    // before searching.
    if (!key->subkeys.empty() && CompareFolded(key->subkeys.back()->name, folded) == 0) {
      next = key->subkeys.back().get();
    } else {
      next = key->FindSubkey(folded);
    }
    if (!next) next = key->AddSubkey(part, *hive.names);
    key = next;
    if (sep == std::u16string::npos) break;
    from = sep + 1;
  }
  // A key written twice: both blocks are read into the key's own lists, and it is written afresh.
  const bool duplicate = !key->Block().empty() || key->modified != 0;
  if (duplicate) key->DropBlock();
  // Set before the lines are read, because a #time line carries the finer time and replaces this
  // one. A missing or zero header time still gives a value other than 0, which the duplicate test
  // above counts on.
  key->modified = (headerTime + kSecondsFrom1601To1970) * kTicksPerSecond;
  ParseLines(*key, duplicate);
  // The block runs from '[' to the end of the key's last line, without the blank line after it;
  // Walk writes that separator itself.
  if (!duplicate) key->SetBlock(text_.substr(blockStart, pos_ - blockStart));
}

// Ends at a blank line, at the next '[' or at the end of the text. With keep set, key.body must
// already exist.
void Parser::ParseLines(Key& key, bool keep) {
  while (!AtEol() && Peek() != '[') {
    char c = Peek();
    if (c == '#') {
      std::string_view line = RestOfLine();
      if (line.starts_with("#time=")) {
        pos_ += 6;
        key.modified = ParseHexNumber(16);
        EndLine();
        continue;
      }
      // Sets the flag and, when kept, also stays among the options, through which RenderKey writes
      // it again.
      if (line == "#link") key.link = true;
      if (keep) {
        std::vector<std::string>& options = key.body->options;
        if (std::find(options.begin(), options.end(), line) == options.end()) options.emplace_back(line);
      }
      SkipLine();
    } else if (c == '@' || c == '"') {
      if (keep) {
        Value v;
        ParseValue(v);
        v.folded = Fold(v.name);
        InsertValue(key.body->values, std::move(v));
      } else {
        // Parsed in full although the result is dropped, so a bad value is reported now and not
        // when the block is materialized.
        ParseValue(scratch_);
      }
    } else {
      Fail("unknown line in a key");
    }
  }
}

void Parser::ParseBody(Key& key) {
  SkipLine();  // the key line
  ParseLines(key, true);
}

void Parser::Parse(Hive& hive) {
  hive.file = file_;
  if (text_.empty()) Fail("empty hive file");
  if (text_.back() != '\n') {
    line_ = static_cast<int>(std::count(text_.begin(), text_.end(), '\n')) + 1;
    Fail("the file ends in the middle of a line");
  }
  if (RestOfLine() != "WINE REGISTRY Version 2") Fail("not a Wine registry file");
  SkipLine();
  // Marks the end of the last line with text, so blank lines before the first key stay out of the
  // header.
  std::size_t headerEnd = pos_;
  while (pos_ < text_.size() && Peek() != '[') {
    std::string_view line = RestOfLine();
    constexpr std::string_view kRelative = ";; All keys relative to ";
    if (line.starts_with(kRelative)) {
      pos_ += kRelative.size();
      hive.rootPath = ParseText('\n');
    } else if (line.starts_with("#arch=")) {
      if (line == "#arch=win64") {
        hive.arch = Arch::Win64;
      } else if (line != "#arch=win32") {
        Fail("unknown architecture");
      }
    } else if (!line.empty() && !line.starts_with(";") && !line.starts_with("#")) {
      Fail("unknown line before the first key");
    }
    SkipLine();
    if (!line.empty()) headerEnd = pos_;
  }
  // Kept word for word, comments included, and written back unchanged by RenderHive.
  hive.header.assign(text_.substr(0, headerEnd));
  while (pos_ < text_.size()) {
    if (Peek() == '\n') {
      ++pos_;
      ++line_;
      continue;
    }
    if (Peek() != '[') Fail("a key line '[...]' expected");
    ParseKey(hive);
  }
}

}  // namespace

void Key::Materialize() const {
  if (body) return;
  // Made before parsing, because ParseLines writes through key.body. A key without a block ends up
  // with empty lists.
  body = std::make_unique<KeyBody>();
  if (Block().empty()) return;
  // The block was checked when the hive was read, so this cannot fail; its text ends at a line end.
  const std::filesystem::path none;
  Parser parser(Block(), none);
  Key& self = const_cast<Key&>(*this);
  // Reading the block sets the time and the link flag from its text. The key may have newer ones
  // by now, so both are put back afterwards.
  const std::uint64_t modifiedBefore = modified;
  const bool linkBefore = link;
  parser.ParseBody(self);
  self.modified = modifiedBefore;
  self.link = linkBefore;
}

Hive ParseHive(std::string text, const std::filesystem::path& file) {
  Hive hive;
  // The text goes to its final place before parsing, since the blocks point into it. The shared
  // string stays there when the Hive is moved.
  hive.buffer = std::make_shared<const std::string>(std::move(text));
  Parser parser(*hive.buffer, file);
  parser.Parse(hive);
  return hive;
}

Hive NewHive(const std::filesystem::path& file, std::u16string rootPath, Arch arch) {
  Hive hive;
  hive.file = file;
  hive.arch = arch;
  hive.header = "WINE REGISTRY Version 2\n;; All keys relative to " + EscapeName(rootPath, false) +
                "\n\n#arch=" + (arch == Arch::Win64 ? "win64" : "win32") + "\n";
  // Moved last, as the header above still reads it.
  hive.rootPath = std::move(rootPath);
  return hive;
}

// ---------------------------------------------------------------------------------------------------------------
// Writing

std::string EscapeName(std::u16string_view s, bool keyName) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    char16_t next = i + 1 < s.size() ? s[i + 1] : u'\0';
    switch (c) {
      case u'\\':
        out += "\\\\";
        continue;
      case u'\a':
        out += "\\a";
        continue;
      case u'\b':
        out += "\\b";
        continue;
      case u'\t':
        out += "\\t";
        continue;
      case u'\n':
        out += "\\n";
        continue;
      case u'\v':
        out += "\\v";
        continue;
      case u'\f':
        out += "\\f";
        continue;
      case u'\r':
        out += "\\r";
        continue;
      case u'\x1b':
        out += "\\e";
        continue;
      case u'"':
        // A key name is closed by ']' and a value text by a quote, so brackets are escaped in the
        // one and quotes in the other.
        out += keyName ? "\"" : "\\\"";
        continue;
      case u'[':
      case u']':
        if (keyName) out += '\\';
        out += static_cast<char>(c);
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      // Octal; three digits when an octal digit follows, so that it is not read as part of the escape.
      char buf[8];
      // Unit 1 before the digit 2 is written \0012; the short form \12 would be read back as a
      // newline.
      std::snprintf(buf, sizeof buf, (next >= u'0' && next <= u'7') ? "\\%03o" : "\\%o", static_cast<unsigned>(c));
      out += buf;
    } else if (c > 0x7F) {
      out += "\\x";
      // 0xE9 is written \xe9, but \x00e9 when a hex digit follows, which ParseText would otherwise
      // take into the number.
      bool pad = IsHexDigit(next);
      bool started = false;
      for (int shift = 12; shift >= 0; shift -= 4) {
        unsigned d = (c >> shift) & 0xF;
        if (d || started || pad || shift == 0) {
          out += kHex[d];
          started = true;
        }
      }
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

std::u16string DataText(const std::vector<BYTE>& data) {
  std::u16string s(data.size() / 2, u'\0');
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  return s;
}

// The quoted form fits just whole units ending in a zero unit, because TextData adds one on
// reading. A REG_SZ of 41 00 without it is written hex(1):41,00 and so keeps its exact bytes.
bool IsTextForm(const Value& v) {
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ && v.type != REG_MULTI_SZ) return false;
  std::size_t n = v.data.size();
  return n >= 2 && n % 2 == 0 && v.data[n - 1] == 0 && v.data[n - 2] == 0;
}

void AppendHexNumber(std::string& out, std::uint64_t v, int minDigits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llx", minDigits, static_cast<unsigned long long>(v));
  out += buf;
}

}  // namespace

void RenderValue(std::string& out, const Value& v) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t lineStart = out.size();
  if (v.name.empty()) {
    out += '@';
  } else {
    out += '"';
    out += EscapeName(v.name, false);
    out += '"';
  }
  out += '=';
  if (IsTextForm(v)) {
    std::u16string s = DataText(v.data);
    // Drops one terminator and leaves other zero units in the text: a REG_MULTI_SZ of "a" and two
    // zeros is written str(7):"a\0".
    s.pop_back();
    if (v.type != REG_SZ) {
      out += "str(";
      AppendHexNumber(out, v.type, 1);
      out += "):";
    }
    out += '"';
    out += EscapeName(s, false);
    out += "\"\n";
    return;
  }
  // A REG_DWORD of another size falls through to hex(4): with its bytes as they are.
  if (v.type == REG_DWORD && v.data.size() == 4) {
    out += "dword:";
    AppendHexNumber(out,
                    static_cast<std::uint32_t>(v.data[0] | (v.data[1] << 8) | (v.data[2] << 16)) |
                        (static_cast<std::uint32_t>(v.data[3]) << 24),
                    8);
    out += '\n';
    return;
  }
  if (v.type == REG_BINARY) {
    out += "hex:";
  } else {
    out += "hex(";
    AppendHexNumber(out, v.type, 1);
    out += "):";
  }
  for (std::size_t i = 0; i < v.data.size(); ++i) {
    out += kHex[v.data[i] >> 4];
    out += kHex[v.data[i] & 0xF];
    if (i + 1 < v.data.size()) {
      out += ',';
      // Tested after a byte and its comma, so a line may pass the limit by a little. From
      // "@=hex:", 6 characters, 24 bytes bring it to 78 and it breaks; the two spaces of the next
      // line count towards its length.
      if (out.size() - lineStart > kWrapColumn) {
        out += "\\\n  ";
        lineStart = out.size() - 2;
      }
    }
  }
  out += '\n';
}

namespace {

struct Renderer {
  Hive& hive;
  bool reuse;
  std::string out;
  std::vector<std::pair<Key*, std::pair<std::size_t, std::size_t>>> placed;
  std::vector<const Key*> chain;

  // A key that has just subkeys is left out, with its time, because the paths of its subkeys make
  // it again on reading.
  static bool Printable(const Key& k) { return !k.values.empty() || k.subkeys.empty() || !k.options.empty(); }

  void RenderKey(Key& k) {
    out += '[';
    // Starts at 1 because chain[0] is the root, which is not part of the written path.
    for (std::size_t i = 1; i < chain.size(); ++i) {
      if (i > 1) out += "\\\\";
      out += EscapeName(chain[i]->name, true);
    }
    out += "] ";
    // Whole seconds; the #time line below keeps the full ticks.
    out += std::to_string(k.modified / kTicksPerSecond - kSecondsFrom1601To1970);
    out += "\n#time=";
    AppendHexNumber(out, k.modified, 1);
    out += '\n';
    for (const auto& o : k.options) {
      out += o;
      out += '\n';
    }
    for (const auto& v : k.values) RenderValue(out, v);
  }

  // Writes parents before their subkeys, in sorted order; the root itself gets no block. chain
  // must hold the path down to c while c is rendered, and c is taken off before the recursion,
  // which puts it on again.
  void Walk(Key& k) {
    chain.push_back(&k);
    for (auto& childPtr : k.subkeys) {
      Key& c = *childPtr;
      chain.push_back(&c);
      bool written = false;
      // Skips the blank line written first, so that the range begins at '[' as ParseBody expects.
      std::size_t start = out.size() + 1;
      if (reuse && !c.Block().empty()) {
        out += '\n';
        out += c.Block();
        written = true;
      } else if (Printable(c)) {
        out += '\n';
        RenderKey(c);
        written = true;
      }
      // Offsets, not views, because out may move as it grows.
      if (written) placed.push_back({&c, {start, out.size() - start}});
      chain.pop_back();
      Walk(c);
    }
    chain.pop_back();
  }
};

void ClearBlocks(Key& k, bool keepLists) {
  // Has to come before the block is cleared, since the lists are read from it.
  if (keepLists) k.Materialize();
  k.SetBlock({});
  for (auto& c : k.subkeys) ClearBlocks(*c, keepLists);
}

}  // namespace

// Without adopt the text is returned and the keys keep their blocks. With adopt the text becomes
// the hive's buffer, the blocks are moved over to it and the returned string is empty.
std::string RenderHive(Hive& hive, bool reuseBlocks, bool adopt) {
  Renderer r{hive, reuseBlocks, {}, {}, {}};
  r.out.reserve(hive.buffer->size() + 4096);
  r.out += hive.header;
  r.Walk(*hive.root);
  if (!adopt) return std::move(r.out);
  // Written from their blocks, unchanged keys get a block in the new text; rendered afresh, they need their lists.
  ClearBlocks(*hive.root, !reuseBlocks);
  // This may free the old text, so no key may still have a block in it here.
  hive.buffer = std::make_shared<const std::string>(std::move(r.out));
  for (auto& [key, range] : r.placed) key->SetBlock(std::string_view(*hive.buffer).substr(range.first, range.second));
  return {};
}

// ---------------------------------------------------------------------------------------------------------------
// Saving

void WriteFileAtomically(const std::filesystem::path& target, std::string_view content) {
  auto fail = [&](const std::string& what, int err) {
    throw std::system_error(err, std::generic_category(), what + " " + target.string());
  };
  // Made in the target's own directory, so the rename stays within one file system and can replace
  // the target in a single step. The process id keeps two processes from sharing the name.
  std::filesystem::path tmp = target;
  tmp += ".tmp-" + std::to_string(::getpid());
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  // Readable by its owner alone while it is filled; the wanted mode is set once the content is in.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot create a temporary file beside", errno);
  auto abandon = [&](const std::string& what) {
    // Saved first, as close and unlink may change errno.
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    fail(what, err);
  };
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    // May take less than was asked for, so the loop goes on with the rest.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      abandon("cannot write the new");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) abandon("cannot set the mode of the new");
  // Done before the rename, or a crash could leave the target's name on a file whose content had
  // not reached the disk.
  if (::fsync(fd) != 0) abandon("cannot flush the new");
  // Does not go through abandon, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    fail("cannot close the new", err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    fail("cannot rename the new file over", err);
  }
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // Flushing the directory makes the rename itself last through a crash. The new file is already
  // in place, so a failure here is not reported.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace detail
}  // namespace platform::registry
