# Writes the build facts of the binary being built into one C++ source file
# (OUTPUT), or the same facts but the build time into a JSON record (RECORD):
# the interface's compiled-in copy, and the record whose change tells the
# build that the program's facts are due again.
# Inputs: SOURCE_DIR, OUTPUT or RECORD, MARKETING_VERSION, BUNDLE_VERSION, TARGET_ARCH.

find_package(Git QUIET)
set(commit_count 0)
set(commit "000000000000")
set(dirty false)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE out RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND out MATCHES "^[0-9]+$")
    set(commit_count ${out})
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE out RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND out MATCHES "^[0-9a-fA-F]+$")
    string(SUBSTRING "${out}" 0 12 commit)
    string(TOLOWER "${commit}" commit)
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND NOT out STREQUAL "")
    set(dirty true)
  endif()
endif()

if(BUNDLE_VERSION STREQUAL "")
  set(BUNDLE_VERSION ${commit_count})
endif()

# Files are rewritten only when their text changes, so what depends on them
# is rebuilt only then.
function(write_if_changed file content)
  if(EXISTS ${file})
    file(READ ${file} previous)
    if(previous STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${file} "${content}")
endfunction()

if(DEFINED RECORD)
  # The interface stamps its own build time; a record that changed with
  # every build would rebuild the interface every time.
  write_if_changed(${RECORD} "{\"marketingVersion\":\"${MARKETING_VERSION}\",\"bundleVersion\":\"${BUNDLE_VERSION}\",\"gitCommitCount\":${commit_count},\"gitCommit\":\"${commit}\",\"gitDirty\":${dirty},\"targetArch\":\"${TARGET_ARCH}\"}\n")
  return()
endif()

string(TIMESTAMP built_at "%Y-%m-%dT%H:%M:%S.%fZ" UTC)
# CMake gives microseconds; the record keeps milliseconds.
string(REGEX REPLACE "\\.([0-9][0-9][0-9])[0-9]*Z$" ".\\1Z" built_at "${built_at}")

set(content "// Generated at build time; do not edit.
#include \"core/build_info.h\"

namespace tovra::core::build_values {
const char* const marketing_version = \"${MARKETING_VERSION}\";
const char* const bundle_version = \"${BUNDLE_VERSION}\";
const unsigned long long git_commit_count = ${commit_count}ULL;
const char* const git_commit = \"${commit}\";
const bool git_dirty = ${dirty};
const char* const built_at_iso = \"${built_at}\";
const char* const target_arch = \"${TARGET_ARCH}\";
}  // namespace tovra::core::build_values
")

# Run only when the facts or the sources changed: the time is new each time.
file(WRITE ${OUTPUT} "${content}")
