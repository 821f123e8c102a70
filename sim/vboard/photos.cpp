/*
 * Turns the paths a run was given into labelled lists of photos, and hands a single photo to the
 * board's sensor. collect_photos takes a named file whatever its extension, and sends a directory
 * through add_folder, which walks the tree, sorts what it finds and appends it. Labels come from
 * folder names alone, never from file names or pixels.
 */
#include "sim/vboard/photos.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "sim/machine/board.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s)
{
    for (char &c : s) c = char(std::tolower((unsigned char)c));
    return s;
}

// The whole name has to match: "Cats" gives 0, "dog" gives 1, "catalog" gives -1.
int label_of(const fs::path &folder)
{
    const std::string n = lower(folder.filename().string());
    if (n == "cat" || n == "cats") return 0;
    if (n == "dog" || n == "dogs") return 1;
    return -1;
}

// The label of a file found under `root`: the nearest labelled folder
// between the file and the root (the root included).
int label_under(const fs::path &root, const fs::path &file)
{
    // Taken from the parent path, so a file called "cat" does not label itself.
    const fs::path rel = file.parent_path().lexically_relative(root);
    std::vector<fs::path> parts(rel.begin(), rel.end());
    // Innermost folder first: for dogs/cat/a.png under the root, "cat" is tried before "dogs" and
    // the label is 0.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        const int l = label_of(*it);
        if (l >= 0) return l;
    }
    // A root written with a trailing slash, "pets/cats/", has an empty last part; its parent path
    // is "pets/cats".
    return label_of(root.filename().empty() ? root.parent_path() : root);
}

bool hidden(const fs::path &p) { return p.filename().string().rfind('.', 0) == 0; }

void add_folder(const fs::path &root, PhotoList *out)
{
    std::vector<Photo> found;
    std::vector<std::string> skipped;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path &p = it->path();
        if (hidden(p)) {
            // Skipping the entry alone would still let the walk descend into the hidden folder.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec)) continue;
        if (is_photo_name(p))
            found.push_back({p.string(), label_under(root, p)});
        else
            skipped.push_back(p.string());
    }
    // Directory order is unspecified. Sorting before the append keeps the folders themselves in
    // the order named.
    std::sort(found.begin(), found.end(), [](const Photo &a, const Photo &b) { return a.path < b.path; });
    std::sort(skipped.begin(), skipped.end());
    if (found.empty()) out->empty_folders.push_back(root.string());
    out->photos.insert(out->photos.end(), found.begin(), found.end());
    out->skipped.insert(out->skipped.end(), skipped.begin(), skipped.end());
}

} // namespace

bool is_photo_name(const fs::path &p)
{
    const std::string ext = lower(p.extension().string());
    for (const char *e : {".jpg", ".jpeg", ".png", ".ppm", ".pgm", ".pnm"})
        if (ext == e) return true;
    return false;
}

PhotoList collect_photos(const std::vector<std::string> &paths)
{
    PhotoList list;
    for (const std::string &p : paths) {
        std::error_code ec;
        const fs::path path(p);
        if (fs::is_directory(path, ec))
            add_folder(path, &list);
        else if (fs::exists(path, ec))
            list.photos.push_back({p, label_of(fs::absolute(path, ec).parent_path())});
        else
            list.missing.push_back(p);
    }
    return list;
}

bool show_photo(Board &board, const std::string &path, std::string *why)
{
    return board.sensor().load_photo(path, why);
}

} // namespace sim
