// The DOS file services' staged and transient files: a new file that
// replaces its target only when complete, the file it replaces kept aside
// until an answer, the view file that a run removes on every way out, and
// what a killed run left of the first two.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/console.h"
#include "dos/dos.h"
#include "file_slots.h"
#include "files.h"
#include "host/os.h"
#include "host/process.h"
#include "host/safe_file.h"

namespace dos {
namespace {

// Staged and transient names live in fixed storage that the signal handler
// reads: a slot is filled before its flag is set and the flag cleared first.
struct StagedFile {
  volatile sig_atomic_t active;
  char path[kPathCapacity];
};
StagedFile staged_files[kHandleCount];
// The transient file is removed only while it is still the file that was
// marked (same device and inode), so that a name someone else reused is
// never touched.
struct TransientFile {
  volatile sig_atomic_t active;
  volatile sig_atomic_t identified;
  host::FileId id;
  char path[kPathCapacity];
  char shown_name[kPathCapacity];  // the name the user knows it by
};
TransientFile transient_file;

StagedFile replaced_file;  // the file that the last keeping commit replaced, under a hidden name
char replaced_target[kPathCapacity];
// The new file that the last keeping commit put at replaced_target. The
// answer N and the put-back on the way out act on the target only while it
// is still this file: another run (or a plain conversion) may have put its
// own file there meanwhile.
struct CommittedFile {
  volatile sig_atomic_t active;
  host::FileId id;
};
CommittedFile committed_file;
// The staged name of that new file, kept as a second name of it until the
// answer: should the run die without its clean-up, the next run in the
// folder knows by it that the target is still this run's new file, and puts
// the kept-aside file back (recover_leftovers).
StagedFile committed_marker;
// The kept-aside file opened to hold a lock on it, the sign of a live run
// to any other that looks at the folder; kNoFile when there is none.
volatile host::File kept_aside_lock = host::kNoFile;
// The line that names a kept-aside file left where it is, made when it is
// kept aside so that the signal handler only writes it.
char kept_aside_notice[2 * kPathCapacity + 128];
size_t kept_aside_notice_length = 0;

void undo_keeping_commit(bool remove_new);
void recover_leftovers_beside(const char* host);

// Removes a staged or kept-aside file if it is still there. The flag is
// cleared first, for the signal handler. Async-signal-safe.
void remove_staged_file(StagedFile& file) {
  if (!file.active) return;
  file.active = 0;
  host::os.remove(file.path);
}

// The files that a run leaves only while it runs: removed, and a file
// kept aside put back, on every way out. Async-signal-safe.
void remove_leftovers() {
  for (StagedFile& staged : staged_files) remove_staged_file(staged);
  remove_transient();
  // A file kept aside for a question that was never answered goes back in
  // place: the new file can be made again from its input, the old one maybe
  // not.
  undo_keeping_commit(false);
}

// Called before a staged, transient or kept-aside file first exists.
void register_leftovers() { host::add_restore_step({nullptr, remove_leftovers}); }

}  // namespace

const char* transient_shown_name(const char* host) {
  return transient_file.active && std::strcmp(host, transient_file.path) == 0
             ? transient_file.shown_name
             : nullptr;
}

namespace {

// A staged or kept-aside file is locked while the run lives (host::os.lock):
// a run that looks for leftovers of dead runs leaves a locked file alone,
// whatever the process number in its name says (another machine's or
// container's run). A file system without such locks leaves the process
// number to tell.

// Gives staged file `index` a new name beside `host`,
// ".<name>.<pid>-<n>.tmp": hidden from the directory search, and short
// enough for any file system however long the name. `make(path)` makes the
// file under that name and returns 0, EEXIST when the name is taken (then
// another is tried), or another errno.
template <typename Make>
int16_t stage_under_new_name(int index, const char* host, Make make) {
  const char* slash = std::strrchr(host, '/');
  const char* base = slash ? slash + 1 : host;
  // Asked anew in a forked child, so that its names do not meet its parent's.
  const long pid = host::os.process_number();
  char directory[kPathCapacity];
  directory_of(host, directory);
  StagedFile& staged = staged_files[index];
  const int error = safe_file::make_under_unpredictable_name(
      [&](uint64_t number) {
        int written = std::snprintf(staged.path, sizeof staged.path, "%s/.%.64s.%ld-%08x.tmp",
                                    directory, base, pid, unsigned(number));
        return written >= 0 && size_t(written) < sizeof staged.path;
      },
      [&] {
        // Registered before the file exists, so that an interrupt right
        // after it still removes the file; a name of this process that
        // already exists can only be a leftover of an earlier process with
        // the same number.
        register_leftovers();
        staged.active = 1;
        const int made = make(staged.path);
        if (made != 0) staged.active = 0;
        return made;
      });
  // A name that does not fit is a path not found, every name taken a denied
  // access, as error_code has them.
  return error == 0 ? kOk : error_code(error, host);
}

// Whether a file of the name `host` may be replaced: a symbolic link (the
// link itself goes), or a regular file that we may write.
bool replaceable(const char* host, const host::FileInfo& info) {
  if (info.kind == host::FileKind::kLink) return true;
  if (info.kind != host::FileKind::kRegular || read_only_file(info)) return false;
  return host::os.may_write(host);
}

}  // namespace

int16_t create_staged(const char* final_path, int16_t* handle, int16_t made_from) {
  const HandleSlot* source = slot_of(made_from);
  const uint32_t mode = source ? source->new_file_mode : 0666;
  char host[kPathCapacity];
  if (!host_path(final_path, host)) return kErrPathNotFound;
  const char* slash = std::strrchr(host, '/');
  const char* base = slash ? slash + 1 : host;
  if (!*base) return kErrPathNotFound;
  recover_leftovers_beside(host);
  int index = free_slot();
  if (index < 0) return kErrNoHandle;
  host::FileInfo info;
  const host::Error looked = host::os.name_info(host, &info);
  const bool name_free = looked != 0;
  if (name_free && looked != ENOENT) return error_code(looked, host);
  if (!name_free && !replaceable(host, info)) return kErrAccessDenied;

  // Under a free name the new file starts without a name of its own: no
  // directory entry to make and remove again, which keeps batch runs fast,
  // and nothing left behind whatever ends the process. Where the file
  // system cannot make such files, and for a file that replaces another,
  // it is staged under a hidden name.
  host::File file = host::kNoFile;
  bool unnamed = false;
  if (name_free && host::os.unnamed_files_possible()) {
    char directory[kPathCapacity];
    directory_of(host, directory);
    unnamed = host::os.create(directory, mode, host::Create::kUnnamed, &file) == 0;
  }
  if (!unnamed) {
    // Readable too, for the lock that marks it as a live run's.
    int16_t result = stage_under_new_name(index, host, [&file, mode](const char* name) {
      return host::os.create(name, mode, host::Create::kExclusive, &file);
    });
    if (result != kOk) return result;
    host::os.lock(file);
  }
  take_slot(file, handle);
  handles[index].staged = index;
  handles[index].writing = true;
  handles[index].unnamed = unnamed;
  handles[index].replacing = !name_free;
  std::strcpy(handles[index].final_path, host);
  return kOk;
}

static void drop_staged(HandleSlot* slot) {
  remove_staged_file(staged_files[slot->staged]);
  slot->staged = -1;
  slot->file = kFreeSlot;
  slot->unnamed = false;
}

namespace {

// rename that never replaces a file at `to`; 0 or an errno. Where the file
// system cannot tell (EINVAL), the name is looked at first.
// Async-signal-safe.
host::Error rename_no_replace(const char* from, const char* to) {
  const host::Error error = host::os.rename_no_replace(from, to);
  if (error != EINVAL) return error;
  host::FileInfo info;
  if (host::os.name_info(to, &info) == 0) return EEXIST;
  return host::os.rename(from, to);
}

bool same_file(const host::FileInfo& a, const host::FileInfo& b) { return a.id == b.id; }
bool same_file(const host::FileInfo& a, const CommittedFile& b) { return a.id == b.id; }

// A kept-aside name of the target whose staged-name prefix and suffix
// `accept` looks for.
struct KeptAsideName {
  const char* prefix;
  size_t prefix_length;
};
constexpr char kKeptAsideNameSuffix[] = ".tmp.old";
constexpr size_t kKeptAsideNameSuffixLength = sizeof kKeptAsideNameSuffix - 1;

bool is_kept_aside_name(const char* name, const void* context) {
  const KeptAsideName& wanted = *static_cast<const KeptAsideName*>(context);
  const size_t name_length = std::strlen(name);
  return name_length >= wanted.prefix_length + kKeptAsideNameSuffixLength &&
         std::memcmp(name, wanted.prefix, wanted.prefix_length) == 0 &&
         std::memcmp(name + name_length - kKeptAsideNameSuffixLength, kKeptAsideNameSuffix,
                     kKeptAsideNameSuffixLength) == 0;
}

// Another run's kept-aside name beside `target` (".<name>.<pid>-<tag>.tmp.old",
// as keep_aside makes them) that holds the file `id`: its path goes into
// `out`. Async-signal-safe (host::os.find_entry_of).
bool find_kept_aside_holder(const char* target, const host::FileId& id, char* out) {
  const char* slash = std::strrchr(target, '/');
  const char* base = slash ? slash + 1 : target;
  const size_t directory_length = slash ? size_t(slash - target) : 0;
  if (directory_length + 2 + kNameCapacity >= kPathCapacity) return false;
  char directory[kPathCapacity];
  if (slash) {
    std::memcpy(directory, target, directory_length);
    directory[directory_length] = '\0';
  } else {
    std::strcpy(directory, ".");
  }
  // The staged name keeps at most 64 bytes of the target's name.
  char prefix[72];
  size_t prefix_length = 0;
  prefix[prefix_length++] = '.';
  for (size_t i = 0; base[i] && i < 64; ++i) prefix[prefix_length++] = base[i];
  prefix[prefix_length++] = '.';
  const KeptAsideName wanted = {prefix, prefix_length};
  return host::os.find_entry_of(directory, id, is_kept_aside_name, &wanted, out, kPathCapacity);
}

// The answer N (`remove_new`) and the put-back on every other way out, for
// the last keeping commit: the new file goes (on N) and the old one comes
// back, but only while the target is still the new file of this run. When
// another run has since kept that file aside in turn, the old file takes
// its place there, so that the other run's own put-back brings it home; when
// the new file was replaced for good, the target is left alone and the old
// file stays where it was kept, named by a line on standard error.
// Async-signal-safe.
void put_back_kept_aside(bool remove_new) {
  const bool pending = committed_file.active;
  const bool was_kept = replaced_file.active;
  if (!pending && !was_kept) return;
  committed_file.active = 0;
  replaced_file.active = 0;
  host::FileInfo target, old;
  const bool target_there = host::os.name_info(replaced_target, &target) == 0;
  // A kept-aside file that someone took away leaves only the new file.
  const bool had_old = was_kept && host::os.name_info(replaced_file.path, &old) == 0;
  if (had_old && target_there && same_file(target, old)) {
    // The new file never took its place: the kept name is a second link.
    host::os.remove(replaced_file.path);
    return;
  }
  if (had_old && !target_there) {
    if (rename_no_replace(replaced_file.path, replaced_target) == 0) return;
  } else if (pending && target_there && same_file(target, committed_file)) {
    if (!had_old) {
      if (remove_new) host::os.remove(replaced_target);
      return;
    }
    if (host::os.rename(replaced_file.path, replaced_target) == 0) return;
  } else if (pending) {
    static char holder[kPathCapacity];
    if (find_kept_aside_holder(replaced_target, committed_file.id, holder)) {
      if (!had_old) {
        if (remove_new) host::os.remove(holder);
        return;
      }
      if (host::os.rename(replaced_file.path, holder) == 0) return;
    }
  }
  if (had_old && kept_aside_notice_length > 0)
    (void)host::os.write(host::kStandardError, kept_aside_notice, kept_aside_notice_length);
}

void lock_kept_aside() {
  if (kept_aside_lock != host::kNoFile || !replaced_file.active) return;
  host::File lock = host::kNoFile;
  if (host::os.open_locked(replaced_file.path, &lock) == 0) kept_aside_lock = lock;
}

void release_kept_aside_lock() {
  const host::File file = kept_aside_lock;
  kept_aside_lock = host::kNoFile;
  if (file != host::kNoFile) host::os.close(file);
}

// The put-back, then the new file's second name: it goes only once the
// old file is where it belongs, so that a crash in between still finds the
// pair. Async-signal-safe.
void undo_keeping_commit(bool remove_new) {
  put_back_kept_aside(remove_new);
  remove_staged_file(committed_marker);
  release_kept_aside_lock();
}

// Moves the file at `target` aside under the staged file's name with ".old"
// added; true when it was. A hard link keeps `target` in place until the
// rename over it; where links are not possible (FAT) it is renamed away.
bool keep_aside(const char* staged_path, const char* target) {
  drop_replaced();
  int written = std::snprintf(replaced_file.path, sizeof replaced_file.path, "%s.old", staged_path);
  if (written < 0 || size_t(written) >= sizeof replaced_file.path) return false;
  std::strcpy(replaced_target, target);
  written = std::snprintf(kept_aside_notice, sizeof kept_aside_notice,
                          "mekto: %s is no longer the file this run made; the file it held before "
                          "is kept as %s\n",
                          target, replaced_file.path);
  kept_aside_notice_length =
      written > 0 ? std::min(size_t(written), sizeof kept_aside_notice - 1) : 0;
  register_leftovers();
  // The lock, like the flag, comes before the name exists: no run that
  // looks at the folder sees the kept-aside file without it. Where an open
  // file cannot be replaced (Windows), it comes once the new file has taken
  // the target's place (lock_kept_aside): until then this run's process
  // number alone tells that it lives.
  host::File lock = host::kNoFile;
  if (!host::os.rename_replaces_open_files() || host::os.open_locked(target, &lock) != 0)
    lock = host::kNoFile;
  kept_aside_lock = lock;
  replaced_file.active = 1;  // before the name exists, for the signal handler
  const host::Error linked = host::os.link(target, replaced_file.path);
  if (linked == 0) return true;
  // The name is this run's own: a file already there is never replaced.
  if (linked != EEXIST && rename_no_replace(target, replaced_file.path) == 0) return true;
  replaced_file.active = 0;
  release_kept_aside_lock();
  return false;
}

// The staged name of a file that a keeping commit puts in place stays, as
// a second name of the new file (committed_marker); the file goes in place
// under another staged name, a link made now. Where no link can be made,
// it goes under its own, and no marker stays.
void keep_staged_name(HandleSlot* slot) {
  StagedFile& staged = staged_files[slot->staged];
  std::strcpy(committed_marker.path, staged.path);
  committed_marker.active = 1;
  const int16_t linked = stage_under_new_name(slot->staged, slot->final_path, [](const char* name) {
    return host::os.link(committed_marker.path, name);
  });
  if (linked == kOk) return;
  std::strcpy(staged.path, committed_marker.path);
  staged.active = 1;
  committed_marker.active = 0;
}

// True when a rename over `target` (which exists) will be refused with
// EPERM: in a sticky directory (a shared temporary folder) only the owner of the file or of
// the directory may replace a file. A second link kept aside there could
// not be removed again, so nothing is kept aside then.
bool sticky_rule_refuses(const char* target) { return host::os.rename_over_refused(target); }

// Moves the staged file to its name only when that name is free, in one
// step, so that no file can appear there in between and be replaced
// unflushed. 0 when it did; else EEXIST, or EINVAL where the file system
// cannot tell, and the caller goes the replacing way; or another errno.
host::Error rename_into_free_name(HandleSlot* slot) {
  return host::os.rename_no_replace(staged_files[slot->staged].path, slot->final_path);
}

void note_committed(const host::FileInfo& info, const char* target) {
  committed_file.active = 0;
  std::strcpy(replaced_target, target);
  committed_file.id = info.id;
  register_leftovers();
  committed_file.active = 1;
}

// The new file has taken its name, which was free: the handle goes. A close
// that fails takes the new file away again. `kept` (option K): the file is
// noted as this run's until the answer.
int16_t finish_in_place(HandleSlot* slot, const host::FileInfo* kept) {
  staged_files[slot->staged].active = 0;
  slot->staged = -1;
  slot->unnamed = false;
  const host::Error closing = host::os.close(slot->file);
  const bool closed = closing == 0 || closing == EINTR;
  slot->file = kFreeSlot;
  if (closed) {
    if (kept) note_committed(*kept, slot->final_path);
    return kOk;
  }
  host::os.remove(slot->final_path);
  return kErrWriteFault;
}

int16_t commit(int16_t handle, bool keep_replaced) {
  HandleSlot* slot = slot_of(handle);
  if (!slot || slot->staged < 0) return kErrInvalidHandle;
  int16_t result = flush_writes(slot) ? kOk : kErrWriteFault;
  // Under option K the new file is known by its device and inode until the
  // answer.
  host::FileInfo new_info;
  if (keep_replaced && host::os.info_of(slot->file, &new_info) != 0) result = kErrWriteFault;
  // A new name risks no earlier file: the file goes there without a flush to
  // the disk. An unnamed file is linked there, which fails when the name
  // has been taken meanwhile; it is then staged under a name of its own and
  // replaces that file as any other.
  if (result == kOk && slot->unnamed) {
    const host::Error error = host::os.link_unnamed(slot->file, slot->final_path);
    if (error == 0) return finish_in_place(slot, keep_replaced ? &new_info : nullptr);
    if (error != EEXIST) {
      result = error_code(error, slot->final_path);
    } else {
      const host::File file = slot->file;
      result = stage_under_new_name(slot->staged, slot->final_path, [file](const char* name) {
        return host::os.link_unnamed(file, name);
      });
      if (result == kOk) {
        slot->unnamed = false;
        host::os.lock(file);
      }
    }
  } else if (result == kOk && !keep_replaced && !slot->replacing) {
    const host::Error error = rename_into_free_name(slot);
    if (error == 0) return finish_in_place(slot, nullptr);
    if (error != EEXIST && error != EINVAL) result = error_code(error, slot->final_path);
  }
  if (result != kOk) {
    host::os.close(slot->file);
    drop_staged(slot);
    return result;
  }
  // A file that replaces another keeps the permissions of the one it
  // replaces, and reaches the disk before the rename, so that a crash leaves
  // the old file or the new one, never an empty one.
  host::FileInfo old_info;
  bool replaces = host::os.name_info(slot->final_path, &old_info) == 0;
  // Owner and group too where the process may set them (root, or a group
  // of the user's own); elsewhere the new file stays the user's.
  if (replaces && old_info.kind == host::FileKind::kRegular)
    host::os.take_owner_and_permissions(slot->file, old_info);
  // Where an open file cannot be replaced, this run's own handles on the
  // target, read to their end, let go of it first.
  if (replaces && !host::os.rename_replaces_open_files()) let_go_of_file_read_whole(old_info.id);
  if (replaces) {
    // A file system that cannot flush (EINVAL) has nothing to wait for.
    const host::Error synced = host::os.sync(slot->file);
    if (synced != 0 && synced != EINVAL) result = kErrWriteFault;
  }
  const host::Error closed = host::os.close(slot->file);
  if (closed != 0 && closed != EINTR) result = kErrWriteFault;
  const char* staged_path = staged_files[slot->staged].path;
  if (result == kOk && replaces && sticky_rule_refuses(slot->final_path))
    result = error_code(EPERM, slot->final_path);
  // A file that cannot be kept aside is not replaced: the answer N would
  // then lose both.
  const bool keep = result == kOk && keep_replaced && replaces;
  const bool kept = keep && keep_aside(staged_path, slot->final_path);
  if (keep && !kept) result = kErrWriteFault;
  if (kept) keep_staged_name(slot);  // staged_path now names the file to rename
  if (result == kOk && keep_replaced) note_committed(new_info, slot->final_path);
  if (result == kOk) {
    if (const host::Error renamed = host::os.rename(staged_path, slot->final_path); renamed != 0) {
      result = error_code(renamed, slot->final_path);
      committed_file.active = 0;
      if (kept) undo_keeping_commit(false);
    } else if (kept) {
      lock_kept_aside();
    }
  }
  if (result != kOk) {
    drop_staged(slot);
    return result;
  }
  staged_files[slot->staged].active = 0;
  slot->staged = -1;
  slot->file = kFreeSlot;
  return kOk;
}

// ------------------------------------------------------------- leftovers
// A run that died without its clean-up (SIGKILL, a crash of the machine)
// leaves its staged names beside their targets, and under option K the
// file it replaced kept aside. The first run that writes into the folder
// afterwards puts such a file back, removes the rest, and says so.

constexpr char kRestoredMessage[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b %-12s \x82\xf0\x8c\xb3\x82\xc9\x96\xdf\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";  // ファイル %-12s を元に戻しました
constexpr char kOriginalLeftMessage[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8b %-12s \x82\xcc\x8c\xb3\x82\xcc\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xcd %s \x82\xc9\x82\xa0\x82\xe8\x82\xdc\x82\xb7\n";  // ファイル %-12s の元のファイルは %s にあります
constexpr char kTemporaryRemovedMessage[] =
    "\x88\xea\x8e\x9e\x83\x74\x83\x40\x83\x43\x83\x8b %s \x82\xf0\x8d\xed\x8f\x9c\x82\xb5\x82\xdc\x82\xb5\x82\xbd\n";  // 一時ファイル %s を削除しました

constexpr size_t kStagedNameBytes = 64;  // of the target's name, as stage_under_new_name keeps them
constexpr char kKeptAsideSuffix[] = ".old";
constexpr size_t kKeptAsideSuffixLength = sizeof kKeptAsideSuffix - 1;

// What a staged name (".<name>.<pid>-<8 hex digits>.tmp") or a kept-aside
// one (".old" behind it) tells: the target's name from byte 1 on (all of
// it, or its first 64 bytes) and the number of the process that made it.
struct LeftoverName {
  size_t base_length;
  long pid;
  bool kept_aside;
};

bool parse_leftover_name(const char* name, LeftoverName* out) {
  if (name[0] != '.') return false;
  size_t end = std::strlen(name);
  out->kept_aside = end > 8 && std::strcmp(name + end - 8, ".tmp.old") == 0;
  if (out->kept_aside) {
    end -= 8;
  } else if (end > 4 && std::strcmp(name + end - 4, ".tmp") == 0) {
    end -= 4;
  } else {
    return false;
  }
  // At least ".", one byte of the name, ".", one digit and "-" with the tag.
  if (end < 13 || name[end - 9] != '-') return false;
  for (size_t i = end - 8; i < end; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  const size_t digits_end = end - 9;
  size_t at = digits_end;
  while (at > 2 && name[at - 1] >= '0' && name[at - 1] <= '9') --at;
  if (at == digits_end || digits_end - at > 9 || name[at - 1] != '.') return false;
  long pid = 0;
  for (size_t i = at; i < digits_end; ++i) pid = pid * 10 + (name[i] - '0');
  out->pid = pid;
  out->base_length = at - 2;
  return pid > 0 && out->base_length > 0 && out->base_length <= kStagedNameBytes;
}

// Whether the process of that number may still run: this process, one
// that exists (another user's too), or one that cannot be asked about.
bool process_may_run(long pid) {
  return pid == host::os.process_number() || host::os.process_may_run(pid);
}

// Whether some process holds a lock on the file at `path`, as a live run
// does on its hidden files; false where none does or the file system
// cannot tell.
bool lock_held(const char* path) { return host::os.locked(path); }

bool join_path(const char* directory, const char* name, char* out) {
  const int written = std::snprintf(out, kPathCapacity, "%s/%s", directory, name);
  return written > 0 && size_t(written) < kPathCapacity;
}

// The target that a kept-aside file's name stands for, into `name`: the
// name it keeps, or for a name cut to its first 64 bytes the one file of
// the folder whose name begins so and that is `kept` or `marker` by its
// inode. False when that cannot be told.
bool find_target(const char* directory, const char* base, size_t base_length,
                 const host::FileInfo& kept, const host::FileInfo* marker, char* name) {
  if (base_length < kStagedNameBytes) {
    std::memcpy(name, base, base_length);
    name[base_length] = '\0';
    return true;
  }
  host::Directory* listing = host::os.open_directory(directory);
  if (!listing) return false;
  bool found = false;
  host::DirectoryEntry entry;
  char path[kPathCapacity];
  while (host::os.next_entry(listing, &entry)) {
    LeftoverName ignored;
    if (std::strncmp(entry.name, base, base_length) != 0 ||
        parse_leftover_name(entry.name, &ignored))
      continue;
    host::FileInfo info;
    if (!join_path(directory, entry.name, path) || host::os.name_info(path, &info) != 0) continue;
    if (same_file(info, kept) || (marker && same_file(info, *marker))) {
      std::strcpy(name, entry.name);
      found = true;
      break;
    }
  }
  host::os.close_directory(listing);
  return found;
}

// A dead run's kept-aside file `name` in `directory`, and the staged name
// that it came from. The file goes back where the target is still that
// run's new file (the staged name is a second name of it) or where no file
// has the target's name; where the target is the kept-aside file itself,
// the second name goes; where another file has taken the target's place,
// the kept-aside file stays and a line names it. The staged name goes in
// every case.
void recover_kept_aside(const char* directory, const char* name, const LeftoverName& parsed) {
  char kept_path[kPathCapacity], marker_path[kPathCapacity], target_path[kPathCapacity];
  char target[kNameCapacity];
  if (!join_path(directory, name, kept_path)) return;
  std::strcpy(marker_path, kept_path);
  marker_path[std::strlen(marker_path) - kKeptAsideSuffixLength] = '\0';
  const char* marker_name = std::strrchr(marker_path, '/') + 1;
  host::FileInfo kept, marker, now;
  if (host::os.name_info(kept_path, &kept) != 0 ||
      !(kept.kind == host::FileKind::kRegular || kept.kind == host::FileKind::kLink))
    return;
  const bool has_marker =
      host::os.name_info(marker_path, &marker) == 0 && marker.kind == host::FileKind::kRegular;
  const bool known = find_target(directory, name + 1, parsed.base_length, kept,
                                 has_marker ? &marker : nullptr, target) &&
                     join_path(directory, target, target_path);
  if (!known) {
    std::memcpy(target, name + 1, parsed.base_length);
    target[parsed.base_length] = '\0';
  }
  const bool target_there = known && host::os.name_info(target_path, &now) == 0;
  if (target_there && same_file(now, kept)) {
    if (host::os.remove(kept_path) == 0) console::print(kTemporaryRemovedMessage, name);
  } else if (known && !target_there && rename_no_replace(kept_path, target_path) == 0) {
    console::print(kRestoredMessage, target);
  } else if (target_there && has_marker && same_file(now, marker) &&
             host::os.rename(kept_path, target_path) == 0) {
    console::print(kRestoredMessage, target);
  } else {
    console::print(kOriginalLeftMessage, target, name);
  }
  if (has_marker && host::os.remove(marker_path) == 0)
    console::print(kTemporaryRemovedMessage, marker_name);
}

// The leftovers of dead runs in `directory`, in the order of their names,
// each kept-aside file with its staged name first. A leftover counts as a
// dead run's only when the process of its number is gone and no process
// holds a lock on it: either sign of a live run leaves it alone (a run
// that has just made the file and not yet locked it still runs; a run of
// another host or container holds its lock).
void recover_leftovers(const char* directory) {
  host::Directory* listing = host::os.open_directory(directory);
  if (!listing) return;
  std::vector<std::string> names;
  host::DirectoryEntry entry;
  while (host::os.next_entry(listing, &entry)) {
    LeftoverName parsed;
    if (parse_leftover_name(entry.name, &parsed)) names.push_back(entry.name);
  }
  host::os.close_directory(listing);
  std::sort(names.begin(), names.end());
  std::vector<bool> done(names.size(), false);
  char path[kPathCapacity], marker_path[kPathCapacity];
  for (size_t i = 0; i < names.size(); ++i) {
    LeftoverName parsed;
    parse_leftover_name(names[i].c_str(), &parsed);
    if (!parsed.kept_aside) continue;
    done[i] = true;
    const std::string marker = names[i].substr(0, names[i].size() - kKeptAsideSuffixLength);
    const auto found = std::lower_bound(names.begin(), names.end(), marker);
    const bool has_marker = found != names.end() && *found == marker;
    if (has_marker) done[size_t(found - names.begin())] = true;
    if (!join_path(directory, names[i].c_str(), path) ||
        !join_path(directory, marker.c_str(), marker_path))
      continue;
    if (process_may_run(parsed.pid) || lock_held(path) || (has_marker && lock_held(marker_path)))
      continue;
    recover_kept_aside(directory, names[i].c_str(), parsed);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    LeftoverName parsed;
    parse_leftover_name(names[i].c_str(), &parsed);
    host::FileInfo info;
    if (done[i] || !join_path(directory, names[i].c_str(), path) ||
        host::os.name_info(path, &info) != 0 || info.kind != host::FileKind::kRegular ||
        process_may_run(parsed.pid) || lock_held(path))
      continue;
    if (host::os.remove(path) == 0) console::print(kTemporaryRemovedMessage, names[i].c_str());
  }
}

// The folder last looked at for leftovers: a batch into one folder looks
// once.
char recovered_directory[kPathCapacity];

void recover_leftovers_beside(const char* host) {
  char directory[kPathCapacity];
  directory_of(host, directory);
  if (std::strcmp(directory, recovered_directory) == 0) return;
  std::strcpy(recovered_directory, directory);
  recover_leftovers(directory);
}

}  // namespace

int16_t commit_staged(int16_t handle) { return commit(handle, false); }
int16_t commit_staged_keeping_replaced(int16_t handle) { return commit(handle, true); }

bool restore_replaced() {
  const bool awaited = committed_file.active || replaced_file.active;
  undo_keeping_commit(true);
  return awaited;
}

// The new file's second name goes first: from then on a crash leaves the
// old file kept aside beside a target that no run takes for its own, and
// the next run names it rather than put it back over the file the user
// chose.
void drop_replaced() {
  committed_file.active = 0;
  remove_staged_file(committed_marker);
  remove_staged_file(replaced_file);
  release_kept_aside_lock();
}

void discard_staged(int16_t handle) {
  HandleSlot* slot = slot_of(handle);
  if (!slot || slot->staged < 0) return;
  host::os.close(slot->file);
  drop_staged(slot);
}

// Async-signal-safe: also runs from the signal handlers.
void remove_transient() {
  if (!transient_file.active) return;
  transient_file.active = 0;
  host::FileInfo info;
  if (host::os.name_info(transient_file.path, &info) != 0) return;
  if (transient_file.identified && !(info.id == transient_file.id)) return;
  host::os.remove(transient_file.path);
}

namespace {

void identify_transient(const host::FileInfo& info) {
  transient_file.id = info.id;
  transient_file.identified = 1;
}

}  // namespace

void mark_transient(const char* path) {
  transient_file.active = 0;
  transient_file.identified = 0;
  if (!host_path(path, transient_file.path)) return;
  host::FileInfo info;
  if (host::os.name_info(transient_file.path, &info) == 0) identify_transient(info);
  const char* slash = std::strrchr(transient_file.path, '/');
  std::strcpy(transient_file.shown_name, slash ? slash + 1 : transient_file.path);
  register_leftovers();
  transient_file.active = 1;
}

void unmark_transient() { transient_file.active = 0; }

int16_t create_transient(const char* directory, const char* prefix, const char* suffix,
                         const char* shown_name, char* name, size_t capacity, int16_t* handle) {
  char host[kPathCapacity];
  if (!host_path(directory, host)) return kErrPathNotFound;
  if (std::strlen(shown_name) >= sizeof transient_file.shown_name) return kErrPathNotFound;
  if (!*host) std::strcpy(host, ".");
  size_t length = std::strlen(host);
  const char* separator = host[length - 1] == '/' ? "" : "/";
  if (free_slot() < 0) return kErrNoHandle;
  transient_file.active = 0;
  host::File file = host::kNoFile;
  const int error = safe_file::make_under_unpredictable_name(
      [&](uint64_t number) {
        int name_length = std::snprintf(name, capacity, "%s%016llx%s", prefix,
                                        static_cast<unsigned long long>(number), suffix);
        if (name_length < 0 || size_t(name_length) >= capacity) return false;
        int path_length = std::snprintf(transient_file.path, sizeof transient_file.path, "%s%s%s",
                                        host, separator, name);
        return path_length >= 0 && size_t(path_length) < sizeof transient_file.path;
      },
      [&] {
        // Registered before the create, so that an interrupt right after it
        // still removes the file: the exclusive create makes it ours.
        transient_file.identified = 0;
        register_leftovers();
        transient_file.active = 1;
        const host::Error made =
            host::os.create(transient_file.path, 0600, host::Create::kExclusive, &file);
        if (made != 0) transient_file.active = 0;
        return made;
      });
  if (error != 0) return error_code(error, transient_file.path);
  std::strcpy(transient_file.shown_name, shown_name);
  host::FileInfo info;
  if (host::os.info_of(file, &info) == 0) identify_transient(info);
  take_slot(file, handle)->writing = true;
  return kOk;
}

}  // namespace dos
