// Writes the binary files of the sample distribution (media/): the shared and system libraries with their
// version resources, the compressed system library, the type library and the sound table split over three
// disks. The output is deterministic, so running it again over media/ changes nothing.
//
//   g++ -std=c++20 -O2 -I tests/support tools/mkmedia/mkmedia.cpp -o /tmp/mkmedia && /tmp/mkmedia media
//
// The compressed file is made by Debian's mscompress (package mscompress), started without a shell. mscompress
// mishandles files under 17 bytes; every file it is given here is far larger.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "PeBuilder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a program found on PATH with the given arguments; true when it exits with 0.
bool Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

testsupport::PeImageDesign Library(std::array<std::uint16_t, 4> version, const std::string& description,
                                   const std::string& internalName) {
  testsupport::PeImageDesign peImage;
  peImage.fileVersion = version;
  peImage.productVersion = version;
  peImage.fileType = 2;  // VFT_DLL
  const std::string dotted = std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
                             std::to_string(version[2]) + "." + std::to_string(version[3]);
  peImage.strings = {
      {"CompanyName", "Melodora Software"}, {"FileDescription", description}, {"FileVersion", dotted},
      {"InternalName", internalName},       {"ProductName", "Melodora32"},    {"ProductVersion", dotted}};
  return peImage;
}

// A type library stand-in: the "MSFT" signature, a format version and a table of the catalogue's type names.
// It has no version resource, so only its SETUP.LST line knows its version.
std::string TypeLibrary() {
  std::string out = "MSFT";
  out += std::string("\x02\x00\x01\x00", 4);
  for (const char* name : {"ICatalogue", "IRecording", "IComposer", "IWork", "IPerformer", "IMovement", "ILabel",
                           "IRecordingSet", "ICatalogueEvents"}) {
    out += static_cast<char>(std::strlen(name));
    out += name;
    out += std::string(3, '\0');
  }
  while (out.size() % 16 != 0) out += '\0';
  return out;
}

// The table of sound names the catalogue plays from: large enough to be worth splitting, read as one file.
std::string SoundTable() {
  static const char* const kInstruments[] = {
      "Violin",  "Viola",    "Cello", "Double bass", "Flute", "Oboe",    "Clarinet", "Bassoon", "Horn",
      "Trumpet", "Trombone", "Tuba",  "Timpani",     "Harp",  "Celesta", "Organ",    "Piano",   "Harpsichord"};
  std::string out = "; Melodora32 sound table\r\n";
  int n = 1;
  for (int round = 0; round < 6; ++round) {
    for (const char* instrument : kInstruments) {
      char line[96];
      std::snprintf(line, sizeof line, "SND%04d=%s, register %d, %s\r\n", n, instrument, round + 1,
                    round % 2 == 0 ? "sustained" : "staccato");
      out += line;
      ++n;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
  if (argc != 2 || help) {
    std::fprintf(help ? stdout : stderr,
                 "usage: mkmedia MEDIA_DIR\n"
                 "Writes the sample distribution's binary files (libraries with version resources, the compressed\n"
                 "library, the type library, the sound table split over three disks) into MEDIA_DIR; the same\n"
                 "files every time. Needs mscompress.\n");
    return help ? 0 : 2;
  }
  try {
    const fs::path media = argv[1];
    if (!fs::is_directory(media)) throw std::runtime_error(media.string() + " is not a directory");

    // A shared library, counted under SharedDLLs, and a system library.
    testsupport::WritePeImage(media / "MLSHARED.DLL",
                              Library({2, 1, 0, 0}, "Melodora shared catalogue routines", "MLSHARED"));

    // The system library travels compressed: MLAUDIO.DL_ expands to MLAUDIO.DLL.
    {
      const fs::path work = fs::temp_directory_path() / ("mkmedia-" + std::to_string(::getpid()));
      fs::create_directories(work);
      const fs::path plain = work / "MLAUDIO.DLL";
      testsupport::WritePeImage(plain, Library({1, 0, 3, 0}, "Melodora audio preview", "MLAUDIO"));
      if (!Run({"mscompress", plain.string()})) throw std::runtime_error("mscompress failed (is it installed?)");
      fs::copy_file(work / "MLAUDIO.DLL_", media / "MLAUDIO.DL_", fs::copy_options::overwrite_existing);
      std::printf("MLAUDIO.DLL expands to %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(plain)));
      fs::remove_all(work);
    }

    WriteBytes(media / "MLTYPES.TLB", TypeLibrary());

    // MLSOUNDS.DAT in three pieces, one for each disk.
    const std::string table = SoundTable();
    const std::size_t piece = (table.size() + 2) / 3;
    for (int i = 0; i < 3; ++i) {
      const std::size_t from = static_cast<std::size_t>(i) * piece;
      WriteBytes(media / ("MLSOUND." + std::to_string(i + 1)), table.substr(from, piece));
    }
    std::printf("MLSOUNDS.DAT is %zu bytes\n", table.size());
    if (ReadBytes(media / "MLSOUND.1") + ReadBytes(media / "MLSOUND.2") + ReadBytes(media / "MLSOUND.3") != table) {
      throw std::runtime_error("the pieces do not join to the sound table");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkmedia: %s\n", e.what());
    return 1;
  }
  return 0;
}
