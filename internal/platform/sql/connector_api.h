#pragma once

// The MySQL connector, loaded when a MySQL service is checked and never
// linked, so that hosts without one never map it. The header gives the
// types and constants only.
#include <mysql.h>

#include "internal/platform/os/dynlib.h"
#include "internal/platform/os/error.h"

namespace verdanth::platform {

// clang-format off
#define VERDANTH_CONNECTOR_FUNCTIONS(X) \
  X(mysql_server_init) \
  X(mysql_thread_init) \
  X(mysql_thread_end) \
  X(mysql_init) \
  X(mysql_options) \
  X(mysql_close) \
  X(mysql_error) \
  X(mysql_errno) \
  X(mysql_get_socket) \
  X(mysql_get_timeout_value_ms) \
  X(mysql_get_ssl_cipher) \
  X(mysql_real_connect_start) \
  X(mysql_real_connect_cont) \
  X(mysql_ping_start) \
  X(mysql_ping_cont) \
  X(mysql_real_query_start) \
  X(mysql_real_query_cont) \
  X(mysql_use_result) \
  X(mysql_num_fields) \
  X(mysql_fetch_row_start) \
  X(mysql_fetch_row_cont) \
  X(mysql_fetch_lengths) \
  X(mysql_free_result) \
  X(mysql_get_client_info)
// clang-format on

// The functions of the connector we call, filled by loadConnector.
struct Connector {
  VERDANTH_CONNECTOR_FUNCTIONS(VERDANTH_LOADED_MEMBER)
};

// Loads the connector and fills the table, or fails with "libmariadb 로드
// 실패: <the loader's reason>". Cheap once the library is in: the loader
// only counts a reference.
Result<Connector> loadConnector();

}  // namespace verdanth::platform
