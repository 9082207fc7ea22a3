/*
 * Opens a system bus connection of its own and holds back its signals until they are asked for.
 * Open connects and runs setUp under a private main context, so callbacks subscribed there wait
 * until Dispatch runs them in the calling thread. The destructor unsubscribes first, then releases
 * the connection and finally the context.
 */
#include "shell/system_bus.h"

namespace vistrello {

SystemBusConnection::~SystemBusConnection() {
  if (connection_ != nullptr) {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    g_object_unref(connection_);
  }
  if (context_ != nullptr) {
    // Let the unsubscription's clean-up run before the context goes.
    Dispatch();
    g_main_context_unref(context_);
  }
}

bool SystemBusConnection::Open(const std::function<guint(GDBusConnection*)>& setUp) {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (address == nullptr) return false;
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  connection_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (connection_ != nullptr) {
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    // A setUp that subscribes to nothing returns 0, and the destructor then has nothing to
    // unsubscribe.
    subscription_ = setUp(connection_);
  }
  g_main_context_pop_thread_default(context_);
  return connection_ != nullptr;
}

void SystemBusConnection::Dispatch() {
  // FALSE means no waiting: the loop ends once nothing is ready.
  while (g_main_context_iteration(context_, FALSE)) {
  }
}

}  // namespace vistrello
