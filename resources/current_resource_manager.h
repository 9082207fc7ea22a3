// The process-wide current resource manager and resource cache. The document
// loader installs the manager it read; the scene host makes a render unit's
// manager current whenever it switches to that unit. Scene objects resolve
// their links through the current manager.
#pragma once

namespace vistrello {

class DS_DocResManager;
class ResourceCache;

DS_DocResManager* GetCurrentResourceManager();
void SetCurrentResourceManager(DS_DocResManager* manager);

// Creating a manager makes its cache current.
ResourceCache* GetCurrentResourceCache();
void SetCurrentResourceCache(ResourceCache* cache);

// Makes `manager` (and its cache) current for the lifetime of the scope, then
// restores the previous ones.
class CurrentResourceManagerScope {
 public:
  explicit CurrentResourceManagerScope(DS_DocResManager* manager);
  ~CurrentResourceManagerScope();
  CurrentResourceManagerScope(const CurrentResourceManagerScope&) = delete;
  CurrentResourceManagerScope& operator=(const CurrentResourceManagerScope&) = delete;

 private:
  DS_DocResManager* previousManager_;
  ResourceCache* previousCache_;
};

}  // namespace vistrello
