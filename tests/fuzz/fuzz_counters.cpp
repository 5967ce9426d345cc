// Loading a counters file of any size and content, read in pieces of any
// size and with any read failing: the table holds the file's whole records
// and nothing else, a counter reads back as the file holds it, a file
// without one whole record is message 31, and a load never changes the
// file. A save after a creation then writes exactly the loaded table with
// the new counter in the lowest free slot, every other byte as it was read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "frame/site_config.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "state/functions.h"
#include "tests/fakes/choppy_reads.h"
#include "tests/fakes/fake_host.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_dir.h"

namespace {

using voq::testing::ChoppyRead;
using voq::testing::failing_read;
using voq::testing::read_piece;
using voq::testing::reads_made;
using voq::platform::file_ops;
using voq::platform::real_file_ops;

constexpr size_t kRecord = 72;
constexpr size_t kSlots = 64;
constexpr size_t kImage = kRecord * kSlots;

// A data drive of its own, used by every run of the process.
const std::string& Drive() {
  static const std::string dir = [] {
    std::string made = voq::fuzz::ScratchDir("counters");
    mkdir((made + "/VOQ").c_str(), 0755);
    return made;
  }();
  return dir;
}
std::string CountersFile() { return Drive() + "/VOQ/COUNTERS"; }

std::string ReadBytes(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY);
  char block[8192];
  for (long n; fd >= 0 && (n = read(fd, block, sizeof block)) > 0;) bytes.append(block, static_cast<size_t>(n));
  if (fd >= 0) close(fd);
  return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  FUZZ_CHECK(fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<long>(bytes.size()));
  close(fd);
}

// The lowest descriptor free: grows when a run leaves a file open.
int FreeDescriptor() {
  int fd = open("/dev/null", O_RDONLY);
  close(fd);
  return fd;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The name a slot of `image` holds: up to its terminator or the field's end.
std::string SlotName(const std::string& image, size_t slot) {
  std::string field = image.substr(slot * kRecord + 4, 65);
  return field.substr(0, field.find('\0'));
}

int32_t SlotTotal(const std::string& image, size_t slot) {
  uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(image[slot * kRecord + i]);
  return static_cast<int32_t>(bits);
}

std::string Run(voq::testing::Harness& h, const voq::SiteConfig& site, voq::state::CounterState& state,
                const std::string& name, const char* action) {
  return h.Run([&](voq::Call& c) { voq::state::VoqCount(c, site, state); }, {name, std::string(action)});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Three bytes of switches (the slot whose name is read, whether to create
  // and save afterwards; the read piece size; the read that fails), then the
  // file's contents.
  size_t chosen = data[0] & 63;
  bool then_save = data[0] & 64;
  read_piece = data[1];
  failing_read = data[2] & 15;
  reads_made = 0;
  const std::string content(reinterpret_cast<const char*>(data + 3), size - 3);
  WriteBytes(CountersFile(), content);
  struct stat written;
  stat(CountersFile().c_str(), &written);

  // The table the file's whole records make, slots it does not reach free.
  size_t whole = content.size() / kRecord < kSlots ? content.size() / kRecord : kSlots;
  std::string table = content.substr(0, whole * kRecord);
  table.resize(kImage, '\0');

  std::string name = whole > chosen ? SlotName(table, chosen).substr(0, 64) : std::string();
  if (name.empty()) name = "HITS";
  std::string wanted = Upper(name);
  int found = -1;
  for (size_t slot = 0; slot < kSlots && found < 0; ++slot)
    if (SlotName(table, slot) == wanted) found = static_cast<int>(slot);

  std::string drive = Drive();
  voq::SiteConfig site;
  site.data_drive = drive.data();
  site.data_drive_size = drive.size();
  static auto* state = new voq::state::CounterState;
  *state = voq::state::CounterState();
  voq::testing::Harness h;
  long before = voq::allocation_faults().outstanding;
  int descriptor = FreeDescriptor();

  file_ops().read = ChoppyRead;
  std::string result = Run(h, site, *state, name, "R");
  bool read_failed = failing_read != 0 && reads_made >= failing_read;
  failing_read = 0;

  // A load reads and never writes.
  FUZZ_CHECK(ReadBytes(CountersFile()) == content);
  struct stat after;
  FUZZ_CHECK(stat(CountersFile().c_str(), &after) == 0 && after.st_ino == written.st_ino);
  if (read_failed || whole == 0) {
    FUZZ_CHECK(result == "12" && h.Msgi() == "VOQCNT031S");
    FUZZ_CHECK(h.Mtxt() == "Unable to read " + drive + "\\VOQ\\COUNTERS file");
  } else if (found < 0) {
    FUZZ_CHECK(result == "8" && h.Msgi() == "VOQCNT037E");
    FUZZ_CHECK(h.Mtxt() == "Counter " + wanted + " does not exist.");
  } else {
    FUZZ_CHECK(result == std::to_string(SlotTotal(table, static_cast<size_t>(found))));
    FUZZ_CHECK(h.Msgi() == "VOQVOQ000I");
  }

  if (then_save && !read_failed && whole != 0) {
    // Creating changes the table alone; saving writes it, exactly.
    const std::string added = "FUZZ.NEW";
    int free_slot = -1;
    bool exists = false;
    for (size_t slot = 0; slot < kSlots; ++slot) {
      if (SlotName(table, slot) == added) exists = true;
      if (free_slot < 0 && table[slot * kRecord + 4] == '\0') free_slot = static_cast<int>(slot);
    }
    std::string created = Run(h, site, *state, added, "C");
    FUZZ_CHECK(ReadBytes(CountersFile()) == content);
    if (exists) {
      FUZZ_CHECK(created == "8" && h.Msgi() == "VOQCNT035E");
    } else if (free_slot < 0) {
      FUZZ_CHECK(created == "8" && h.Msgi() == "VOQCNT036E");
    } else {
      FUZZ_CHECK(created == "0");
      std::string image = table;
      size_t at = static_cast<size_t>(free_slot) * kRecord;
      image.replace(at, 4 + 65, std::string(4 + 65, '\0'));
      image.replace(at + 4, added.size(), added);
      FUZZ_CHECK(Run(h, site, *state, added, "S") == "0");
      FUZZ_CHECK(ReadBytes(CountersFile()) == image);
      FUZZ_CHECK(Run(h, site, *state, added, "R") == "0");
    }
  }

  file_ops().read = real_file_ops().read;
  FUZZ_CHECK(FreeDescriptor() == descriptor);
  FUZZ_CHECK(h.pool.outstanding == 0);
  FUZZ_CHECK(voq::allocation_faults().outstanding == before);
  return 0;
}
