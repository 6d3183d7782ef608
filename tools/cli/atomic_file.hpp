// atomic_file.hpp: the one way the `dederir` tool writes an output file.
//
// Every file a subcommand writes (--residuals, --model-out and every later
// writer) goes through write_file_atomically: build the whole content in a
// string, then hand it over once, after the computation has succeeded:
//
//   std::string text = ...;                       // the complete file
//   write_file_atomically(opt.out_path, text);    // throws InputError
//
// What a reader of the path can see is the old file or the new one, never a
// part of either, and never a file of another run mixing with this one:
//
//   - A regular file (or a path that does not exist yet) is written to a
//     temporary file of a unique name (mkstemp, ".NAME.XXXXXX.tmp") in the
//     same folder, flushed to disk, given the mode of the file it replaces
//     (a new file: 0666 less the umask) and renamed over the path.  Two runs
//     writing the same path each rename a complete file of their own; the
//     last rename wins.  A file the user owns under another name (NAME.partial,
//     NAME.tmp) is never touched.
//   - A symbolic link is followed: the file it names is replaced as above,
//     and the link stays a link.  A link that stands for one of the tool's
//     own descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written
//     to that descriptor, after what the tool printed before; other links
//     under /proc are written through.
//   - A FIFO or a device (/dev/null, a terminal) is written through: opened
//     for writing, without creating or replacing anything.
//   - A directory, a socket or a file that is not writable is refused.
//   - When writing fails (a full disk, a quota), the temporary file is
//     removed and the path keeps what it held, so no empty or truncated
//     file is left behind.
//
// The one file that is not written this way is fit-many's results log,
// which must keep every finished line when the run is killed: it appends
// whole lines instead (ResultsLog in fit_many_command.cpp says why).
#ifndef DEDERIR_TOOLS_ATOMIC_FILE_HPP
#define DEDERIR_TOOLS_ATOMIC_FILE_HPP

#include <string>

namespace dederir_cli {

// write_file_atomically: path holds exactly content afterwards (see above);
// on failure throws InputError naming path and the reason.
void write_file_atomically(const std::string& path, const std::string& content);

}  // namespace dederir_cli

#endif
