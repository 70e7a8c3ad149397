// Channel groups: a tree under the master group whose volumes multiply and
// whose pause holds every channel below it.
#include "engine.hpp"

#include <algorithm>
#include <cmath>

using namespace krv::audio;

namespace {

// Keeps the channel groups as a tree and offers the public calls that build, change and dissolve
// it. Each call first resolves its handle, which also locks the system until the call returns, and
// then looks the group up by number. The system's map owns the groups, while parent, child and
// voice links are plain pointers, so both ends of a link must change together and none may outlive
// its group. Ancestry is tested by walking up the parents, and a group counts as below itself.
bool below(const Group* g, const Group* root) {
  for (; g; g = g->parent)
    if (g == root) return true;
  return false;
}

void detach(Group* g) {
  if (!g->parent) return;
  auto& kids = g->parent->children;
  kids.erase(std::remove(kids.begin(), kids.end(), g), kids.end());
  g->parent = nullptr;
}

}  // namespace

namespace krv::audio {

// Its channels and subgroups move to its parent (or the master).
void group_release(System& s, Group* g) {
  Group* heir = g->parent ? g->parent : s.master;
  // Voices hold plain pointers, so they are moved before the group is erased.
  for (Voice& v : s.voices)
    if (v.active && v.group == g) v.group = heir;
  for (Group* child : g->children) {
    // When the master itself is released, heir is g, so its children become roots instead of
    // hanging under a group about to vanish.
    child->parent = heir == g ? nullptr : heir;
    if (child->parent) heir->children.push_back(child);
  }
  g->children.clear();
  detach(g);
  // This destroys the group; g must not be used afterwards.
  s.groups.erase(g->id);
}

}  // namespace krv::audio

extern "C" {

FMOD_RESULT FMOD_System_CreateChannelGroup(FMOD_SYSTEM* system, const char* name, FMOD_CHANNELGROUP** group) {
  Locked l = lock_system(system);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  if (!group) return FMOD_ERR_INVALID_PARAM;
  *group = nullptr;
  System& s = *l.sys;
  if (!s.initialized) return FMOD_ERR_UNINITIALIZED;
  auto g = std::make_unique<Group>();
  g->id = new_object_id(s);
  g->name = name ? name : "";
  g->parent = s.master;  // new groups hang under the master until added elsewhere
  // The tree stores the raw address, which stays valid when ownership moves into the map below.
  s.master->children.push_back(g.get());
  *group = group_handle(s, *g);
  s.groups.emplace(g->id, std::move(g));
  return FMOD_OK;
}

FMOD_RESULT FMOD_System_GetMasterChannelGroup(FMOD_SYSTEM* system, FMOD_CHANNELGROUP** group) {
  Locked l = lock_system(system);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  if (!group) return FMOD_ERR_INVALID_PARAM;
  if (!l.sys->initialized) return FMOD_ERR_UNINITIALIZED;
  *group = group_handle(*l.sys, *l.sys->master);
  return FMOD_OK;
}

FMOD_RESULT FMOD_ChannelGroup_Release(FMOD_CHANNELGROUP* group) {
  Locked l = lock_system(group);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  Group* g = find_group(*l.sys, group);
  if (!g) return FMOD_ERR_INVALID_HANDLE;
  if (g == l.sys->master) return FMOD_ERR_INVALID_PARAM;  // the master goes with the system
  group_release(*l.sys, g);
  return FMOD_OK;
}

FMOD_RESULT FMOD_ChannelGroup_AddGroup(FMOD_CHANNELGROUP* group, FMOD_CHANNELGROUP* child) {
  Locked l = lock_system(group);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  Group* g = find_group(*l.sys, group);
  // The child is looked up in the parent's system, so a group of another system is refused as an
  // invalid handle.
  Group* c = find_group(*l.sys, child);
  if (!g || !c) return FMOD_ERR_INVALID_HANDLE;
  // With A above B, adding A to B walks up from B, meets A and is refused; adding a group to
  // itself fails the same way.
  if (c == l.sys->master || below(g, c)) return FMOD_ERR_INVALID_PARAM;  // no cycles
  // Leaves the old parent first, so that a group is listed under one parent only.
  detach(c);
  c->parent = g;
  g->children.push_back(c);
  return FMOD_OK;
}

FMOD_RESULT FMOD_ChannelGroup_SetVolume(FMOD_CHANNELGROUP* group, float volume) {
  Locked l = lock_system(group);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  Group* g = find_group(*l.sys, group);
  if (!g) return FMOD_ERR_INVALID_HANDLE;
  // NaN fails every comparison and would pass through the clamp below unchanged.
  if (std::isnan(volume)) return FMOD_ERR_INVALID_PARAM;
  g->volume = std::min(std::max(volume, 0.0f), 1.0f);
  return FMOD_OK;
}

FMOD_RESULT FMOD_ChannelGroup_SetPaused(FMOD_CHANNELGROUP* group, FMOD_BOOL paused) {
  Locked l = lock_system(group);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  Group* g = find_group(*l.sys, group);
  if (!g) return FMOD_ERR_INVALID_HANDLE;
  // Only this group's own flag changes, so a subgroup paused by itself stays paused when its
  // parent resumes.
  g->paused = paused != 0;
  return FMOD_OK;
}

FMOD_RESULT FMOD_ChannelGroup_Stop(FMOD_CHANNELGROUP* group) {
  Locked l = lock_system(group);
  if (!l) return FMOD_ERR_INVALID_HANDLE;
  System& s = *l.sys;
  Group* g = find_group(s, group);
  if (!g) return FMOD_ERR_INVALID_HANDLE;
  // Stops voices in subgroups as well; the groups themselves stay and can be used again.
  for (size_t i = 0; i < s.voices.size(); ++i)
    if (s.voices[i].active && below(s.voices[i].group, g)) voice_stop(s, int(i));
  return FMOD_OK;
}

}  // extern "C"
