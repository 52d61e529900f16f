#pragma once

// The output folder, opened once it was checked: the pictures are written inside what was
// checked, even if its name is swapped for something else meanwhile.

#include <string>

#include "Exceptions.h"

namespace vistrello {

// The output folder could not be created: which one, and the system's reason.
class EDirectoryError : public Exception {
public:
    EDirectoryError(const std::string& folder, const std::string& reason)
        : Exception("Cannot create directory \nImpossible de créer le répertoire\n" + folder +
                        ": " + reason,
                    FailureKind::FolderUnusable,
                    "cannot create its folder " + folder + ": " + reason) {}
};

// The folder is there, but another user could read or swap the pictures in it.
class EFolderNotSafe : public Exception {
public:
    EFolderNotSafe(const std::string& folder, const std::string& reason)
        : Exception("The pictures cannot go into " + folder + ": " + reason +
                        "\nLes images ne peuvent pas aller dans " + folder,
                    FailureKind::FolderUnusable,
                    "The pictures cannot go into " + folder + ": " + reason) {}
};

// Makes `path` and each missing folder on its way, refusing the way where another user could
// redirect it: a link that another user made, or a folder of another user that others can
// write to. `path` itself is then held to PictureFolder's rule. Throws EDirectoryError or
// EFolderNotSafe.
void makeFoldersOnTheWay(const std::string& path);

// Removes the folder at `path` if it is empty and no run holds it: what a deck whose converter
// was ended before its first picture leaves. Nothing else is touched.
void removeIfLeftEmpty(const std::string& path);

class PictureFolder {
public:
    // Opens the folder, made one level deep if it is missing. A folder of another user that
    // others can write to is refused, and so is a link that another user made or that leads
    // to a folder not of ours: anyone able to write there could read, swap or redirect the
    // pictures. A folder of root's is no such risk: root can do all that anyway.
    explicit PictureFolder(const std::string& path);
    ~PictureFolder();
    PictureFolder(const PictureFolder&) = delete;
    PictureFolder& operator=(const PictureFolder&) = delete;

    int fd() const { return fd_; }
    // Whether something other than a folder has that name inside.
    bool holdsFile(const std::string& name) const;
    // Takes the folder for this run's pictures until the object goes; false when another run
    // holds it (the lock goes with that run, however it ends).
    bool takeForThisRun();
    // Removes the folder at `path`, if it is still this one, if this object made it and took
    // it, and if it is empty: a deck that gave no picture leaves no folder behind.
    void removeIfMadeAndEmpty(const std::string& path);

private:
    int fd_ = -1;
    bool made_ = false;
    bool taken_ = false;
};

}  // namespace vistrello
