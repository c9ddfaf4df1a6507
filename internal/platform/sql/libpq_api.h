#pragma once

// libpq, loaded when a PostgreSQL service is checked and never linked, so
// that hosts without one never map it. The header gives the types only.
#include <libpq-fe.h>

#include <string>

#include "internal/platform/os/dynlib.h"
#include "internal/platform/os/error.h"

namespace verdanth::platform {

// clang-format off
#define VERDANTH_LIBPQ_FUNCTIONS(X) \
  X(PQconninfoParse) \
  X(PQconndefaults) \
  X(PQconninfoFree) \
  X(PQfreemem) \
  X(PQconnectStartParams) \
  X(PQconnectPoll) \
  X(PQstatus) \
  X(PQtransactionStatus) \
  X(PQsocket) \
  X(PQerrorMessage) \
  X(PQfinish) \
  X(PQsetnonblocking) \
  X(PQsendQuery) \
  X(PQflush) \
  X(PQconsumeInput) \
  X(PQisBusy) \
  X(PQgetResult) \
  X(PQresultStatus) \
  X(PQresultErrorMessage) \
  X(PQntuples) \
  X(PQnfields) \
  X(PQgetisnull) \
  X(PQgetvalue) \
  X(PQclear) \
  X(PQlibVersion)
// clang-format on

// The functions of libpq we call, filled by loadLibpq.
struct Libpq {
  VERDANTH_LIBPQ_FUNCTIONS(VERDANTH_LOADED_MEMBER)
};

// Loads `soname` and fills the table, or fails with "libpq 로드 실패: <the
// loader's reason>". Cheap once the library is in: the loader only counts a
// reference.
Result<Libpq> loadLibpq(const char* soname);

// PQlibVersion's number as its releases are named: "15.18" from 150018,
// "9.6.24" from 90624 (three parts before version 10).
std::string libpqVersionText(int number);

}  // namespace verdanth::platform
