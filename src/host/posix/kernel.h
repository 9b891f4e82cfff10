// Internal to the POSIX host: the calls in which the kernels it runs on
// differ, one definition each in linux.cc (Linux) or emscripten/emscripten.cc (the
// browser's runtime), and what both use of the shared part.
#pragma once
#include <sys/stat.h>

#include "host/os.h"

namespace host::posix {

// A stat record in the host's own terms.
void fill_info(const struct stat& status, FileInfo* info);

// Async-signal-safe, for find_entry_of: whether the entry `name` (its
// number `inode`) of the open folder `listing` is the file `id` and is
// taken by `accept`; then its whole path is in `path`.
bool entry_is_the_file(int listing, const char* folder, size_t folder_length, uint64_t inode,
                       const char* name, const FileId& id,
                       bool (*accept)(const char* name, const void* context), const void* context,
                       char* path, size_t capacity);

bool is_ordinary(File file, const FileInfo& info);
int64_t copy_range(File in, File out, size_t count);
Error create_unnamed(const char* folder, uint32_t permissions, File* file);
Error link_unnamed(File file, const char* path);
bool unnamed_files_possible();
Error rename_no_replace(const char* from, const char* to);
bool find_entry_of(const char* folder, const FileId& id,
                   bool (*accept)(const char* name, const void* context), const void* context,
                   char* path, size_t capacity);
// 64 random bits from the kernel; false when its source is unavailable.
bool kernel_random(uint64_t* bits);
bool program_path(char* path, size_t capacity);
Module* load_module(const char* path, const char** problem);
Module* loaded_module(const char* name);
void* module_symbol(Module* module, const char* name);
void unload_module(Module* module);

}  // namespace host::posix
