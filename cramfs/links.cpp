/*
 * Finds the real folder a path leads to in a tree, following symbolic links as a file system
 * would, with no disk involved. ResolveFolder takes names from the front of a queue, asks a lookup
 * about each folder reached, and puts a link's target back at the front of the queue. LookupIn
 * makes such a lookup from an image.
 */
#include "cramfs/links.h"

#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "cramfs/reader.h"

namespace cramfs {

namespace {

struct Name {
  std::string text;
  bool from_link = false;  // a name of a link's target, which must be there
};

std::string Joined(const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& name : names) path += (path.empty() ? "" : "/") + name;
  return path;
}

// Puts the names of `path` in front of those still to take, in order.
void TakeFirst(const std::string& path, bool from_link, std::deque<Name>& names) {
  std::vector<Name> parts;
  // Empty parts are dropped, so "/a//b/" gives a and b.
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back({path.substr(start, end - start), from_link});
    start = end + 1;
  }
  // Inserted as one run, which keeps their order ahead of what is left of the path.
  names.insert(names.begin(), parts.begin(), parts.end());
}

}  // namespace

bool ResolveFolder(const std::string& path, const TreeLookup& lookup, std::string* real,
                   std::string* err) {
  std::vector<std::string> at;  // the real folders from the root, no link among them
  std::deque<Name> names;
  TakeFirst(path, false, names);
  int links = 0;
  bool made = false;  // past a name the tree lacks: all below it is made anew, links none
  while (!names.empty()) {
    const Name name = names.front();
    names.pop_front();
    if (name.text == ".") continue;
    if (name.text == "..") {
      if (!at.empty()) at.pop_back();  // nothing is above the root
      continue;
    }
    at.push_back(name.text);
    // Nothing below a missing folder can be in the tree, so the lookup is not asked.
    if (made) continue;
    const TreeEntry entry = lookup(Joined(at));
    switch (entry.what) {
      case TreeEntry::What::kFolder:
        break;
      case TreeEntry::What::kNothing:
        // A missing name given by the caller is a folder still to be made; one from a link's
        // target means the link is broken.
        if (name.from_link) {
          *err = path + " leads to " + Joined(at) + ", which is not there";
          return false;
        }
        made = true;
        break;
      case TreeEntry::What::kLink:
        // Counted over the whole path, so that links pointing at each other end in an error and
        // not in an endless loop.
        if (++links > kMostLinksFollowed) {
          *err = path + " leads through more than " + std::to_string(kMostLinksFollowed) +
                 " symbolic links (a loop)";
          return false;
        }
        if (entry.link_target.empty()) {
          *err = path + " leads to " + Joined(at) + ", an empty link";
          return false;
        }
        // A relative target starts from the folder that holds the link, so the link's own name
        // goes. For etc/cur/log with cur linking to ../var/x, `at` is etc and the queue becomes
        // .., var, x, log, which ends at var/x/log.
        at.pop_back();
        if (entry.link_target.starts_with('/')) at.clear();
        TakeFirst(entry.link_target, true, names);
        break;
      case TreeEntry::What::kOther:
        *err = path + " leads to " + Joined(at) + ", which is not a folder";
        return false;
    }
  }
  *real = Joined(at);
  return true;
}

TreeLookup LookupIn(Image& image, std::string* read_error) {
  auto paths = std::make_shared<std::map<std::string, std::size_t>>();
  for (std::size_t index = 0; index < image.entries().size(); ++index)
    paths->emplace(image.PathOf(index), index);
  // The lookup refers to the image and writes through `read_error`, so both must outlive it. The
  // path map is shared by its copies and is not updated if the entries change later.
  return [&image, paths, read_error](const std::string& path) -> TreeEntry {
    const auto found = paths->find(path);
    if (found == paths->end()) return {};
    const Entry& entry = image.entries()[found->second];
    if (entry.kind() == Kind::kDirectory) return {TreeEntry::What::kFolder, {}};
    TreeEntry link{TreeEntry::What::kLink, {}};
    // A link whose target cannot be read counts as kOther, so ResolveFolder stops there; the cause
    // is left to `read_error`.
    if (entry.kind() != Kind::kLink || !image.ReadData(entry, &link.link_target, read_error))
      return {TreeEntry::What::kOther, {}};
    return link;
  };
}

}  // namespace cramfs
