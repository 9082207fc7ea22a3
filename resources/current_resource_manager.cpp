/*
 * Holds the current manager and cache as two separate, non-owning pointers, which a scope object
 * can swap and put back.
 */
#include "resources/current_resource_manager.h"

#include "resources/doc_res_manager.h"

namespace vistrello {

namespace {
// One application thread resolves every link, so plain pointers suffice.
DS_DocResManager* g_currentManager = nullptr;
ResourceCache* g_currentCache = nullptr;
}  // namespace

DS_DocResManager* GetCurrentResourceManager() { return g_currentManager; }
void SetCurrentResourceManager(DS_DocResManager* manager) { g_currentManager = manager; }

ResourceCache* GetCurrentResourceCache() { return g_currentCache; }
void SetCurrentResourceCache(ResourceCache* cache) { g_currentCache = cache; }

CurrentResourceManagerScope::CurrentResourceManagerScope(DS_DocResManager* manager)
    : previousManager_(g_currentManager), previousCache_(g_currentCache) {
  g_currentManager = manager;
  // A null manager clears only the manager pointer; the current cache stays.
  if (manager != nullptr) g_currentCache = &manager->cache();
}

// Puts back the saved pointers whatever was set meanwhile, so scopes must nest and the saved
// objects must outlive them.
CurrentResourceManagerScope::~CurrentResourceManagerScope() {
  g_currentManager = previousManager_;
  g_currentCache = previousCache_;
}

}  // namespace vistrello
