/*
 * Returns the first direct child whose type matches, or null when none does.
 */
#include "cache/Mp4Atom.h"

std::shared_ptr<Mp4Atom> Mp4Atom::child(const std::string& childType) const
{
    for (const auto& atom : children) {
        if (atom->type == childType)
            return atom;
    }
    return nullptr;
}
