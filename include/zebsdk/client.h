/// \file
/// The C++17 client layer: the SDK's interfaces behind standard types, so that
/// a host needs no IHostArgs, IStringList, IConfigs or C callbacks of its own.
///
///   zebsdk::client::Store store = zebsdk::client::Store::open(
///       zebsdk::client::HostServices().onLog(myLog));
///   store.set("editor", "theme", "dark");
///   std::optional<std::string> theme = store.get("editor", "theme");
///
/// Header-only; a host that links libzebsdk uses Store::open(services), one
/// that loads the module at run time passes the table from loader.h. One set
/// of HostServices exists per process (client/host_services.h).
#pragma once

#include "client/batch.h"
#include "client/exports_table.h"
#include "client/handler_ref.h"
#include "client/host_services.h"
#include "client/store.h"
#include "client/watcher.h"
#include "client/write_txn.h"
