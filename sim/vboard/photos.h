// The photos a run shows the camera: files named on the command line, and
// folders searched for them (subfolders too). One set of rules for
// `classify`, `--camera` and the window.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sim {

class Board;

// File names taken for photos, by their extension (any case): JPEG, PNG,
// PNM (what the photo reader reads).
bool is_photo_name(const std::filesystem::path &p);

struct Photo {
    std::string path;
    int label = -1; // 0 cat, 1 dog (from a folder named cat(s) or dog(s)), -1 unknown
};

struct PhotoList {
    std::vector<Photo> photos;              // in the order named, each folder's sorted by path
    std::vector<std::string> missing;       // named, but not there
    std::vector<std::string> empty_folders; // folders with no photo at any depth
    std::vector<std::string> skipped;       // files in the folders that are not photos by their names
};

// Files are taken as they are; a folder gives the photos in it and in its
// subfolders (hidden ones left out), sorted. A photo's label is the class of
// the nearest folder above it named cat, cats, dog or dogs (any case), up to
// and including the folder named.
PhotoList collect_photos(const std::vector<std::string> &paths);

// Gives the camera model the photo. False with the reason in *why when it
// cannot be shown (the camera keeps what it saw before).
bool show_photo(Board &board, const std::string &path, std::string *why);

} // namespace sim
