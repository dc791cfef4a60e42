// The camera-card test: a part is never written onto the card it came
// from, so the card stays exactly as the camera wrote it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace export_ {

// The mount points of this process (/proc/self/mountinfo, escapes undone);
// empty when the table cannot be read.
std::vector<std::string> mount_points();
// The mount points of a mountinfo text.
std::vector<std::string> parse_mountinfo(std::string_view text);

// The volume roots that may hold an absolute, canonical path: the longest
// mount point containing it ("/" is no volume), or, when none, the roots
// its shape names: /Volumes/<name>, /media/<user>/<label> and
// /media/<label> (both are tried: the path alone can't tell a user from a
// label), /run/media/<user>/<label>, /mnt/<label>.
std::vector<std::string> volume_roots(const std::string& path, const std::vector<std::string>& mounts);

// The names of the sub-folders of `folder` (links followed); nothing when
// it can't be listed.
std::vector<std::string> names_in(const std::string& folder);
// A volume root laid out as a camera writes its card (DCIM, XDROOT,
// M4ROOT, AVCHD, PRIVATE/{M4ROOT,PANA_GRP,AVCHD,XDROOT}, CONTENTS/{CLIP,VIDEO}).
bool looks_like_card(const std::string& root);

// The folder lies on a mounted camera card. A folder that doesn't exist yet
// is placed by its nearest existing ancestor.
bool on_camera_card(const std::string& folder);
bool on_camera_card_with(const std::string& folder, const std::vector<std::string>& mounts);

}  // namespace export_
