#pragma once
// The one judge of a path that the page names relative to a repository's work tree. Every
// command that takes such a path asks it first, before it touches the repository, the index or
// a file, so that no spelling of a path reaches outside the work tree or into the repository's
// own git folder.
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"

struct git_repository;
struct git_tree;

namespace sarovel::services {

// How far a command goes with the path, and so what must be checked.
enum class PathReach {
  // Only a name: looked up in a commit's tree or judged by its extension; no file is touched.
  Name,
  // An entry of the work tree or the index (staged, discarded, deleted, diffed): every folder on
  // the way must be a real folder of the work tree. The entry itself may be a symbolic link;
  // git tracks a link as a link.
  Entry,
  // A file whose bytes are read or written through the file system: the entry itself may be a
  // link only when it resolves to a file of the work tree outside the git folder.
  Contents,
};

// A name for a message, its bytes that are not UTF-8 written as \xNN so that names shown alike
// can be told apart.
std::string escaped_name(std::string_view name);

// The refusal every command answers for a path it must not use.
std::string path_refusal(std::string_view path);

// A path the guard let through.
struct GuardedPath {
  // The entry's real name below the work tree, byte for byte: what libgit2 and the system git are
  // handed. Replies show a name that is not valid UTF-8 repaired (path_to_string), and the page
  // sends that form back; it is matched here to the one name it was shown for.
  std::string name;
  // Where the entry lies on disk: the work tree joined with `name`, or for Contents the file a
  // link resolves to, so that the file judged is the file used. For Name, the name itself.
  std::string file;
};

// Refuses, with path_refusal's text: an empty path, a NUL byte, an absolute path, an empty, "."
// or ".." component, and a component that git takes for its own folder (".git" in any case, with
// the trailing dots, blanks and stream suffixes that git refuses too, and "git~1"). For Entry and
// Contents it also refuses a path that goes through a symbolic link (git's "beyond a symbolic
// link") or reaches the repository's git folder wherever that lies; a repository without a work
// tree answers "No working directory". `repo` may be null only for Name.
//
// For Entry and Contents, a path holding U+FFFD is the form a reply showed, and stands for the
// names of the work tree, the index and HEAD's tree whose repaired form it is (a name that really
// holds U+FFFD among them). Exactly one such name is used; none, or more than one, is refused
// with a text that says so, since acting on a guess would change another file.
Result<GuardedPath> guard_repo_path(git_repository* repo, std::string_view path, PathReach reach);

// The real name that a history read (blame, file history) of `path` looks up in commits: the
// path itself, or for a path holding U+FFFD the one name of the work tree, the index, HEAD's tree
// or `tree` (when given) that replies show in that form (none, or more than one, is refused).
Result<std::string> history_name(git_repository* repo, std::string_view path,
                                 const git_tree* tree = nullptr);

// Every path judged before any is used; the real names in the same order, or the first refusal.
Result<std::vector<std::string>> guard_repo_paths(git_repository* repo,
                                                  const std::vector<std::string>& paths,
                                                  PathReach reach);

// A folder that a new repository is made in or cloned into, or a file or folder a patch is
// written to, must be named in full: a relative name would be resolved against whatever folder
// the program (or the git it runs) happened to start in. `what` names it in the refusal.
Status guard_target_folder(std::string_view path, std::string_view what = "folder");

}  // namespace sarovel::services
