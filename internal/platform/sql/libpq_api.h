#pragma once

// libpq, loaded when a PostgreSQL service is checked and never linked, so
// that hosts without one never map it. The header gives the types only.
#include <libpq-fe.h>

#include <string>

#include "internal/platform/os/error.h"

namespace verdanth::platform {

// The functions of libpq we call, filled by loadLibpq.
struct Libpq {
  decltype(&::PQconninfoParse) conninfoParse = nullptr;
  decltype(&::PQconndefaults) conndefaults = nullptr;
  decltype(&::PQconninfoFree) conninfoFree = nullptr;
  decltype(&::PQfreemem) freemem = nullptr;
  decltype(&::PQconnectStartParams) connectStartParams = nullptr;
  decltype(&::PQconnectPoll) connectPoll = nullptr;
  decltype(&::PQstatus) status = nullptr;
  decltype(&::PQsocket) socket = nullptr;
  decltype(&::PQerrorMessage) errorMessage = nullptr;
  decltype(&::PQfinish) finish = nullptr;
  decltype(&::PQsetnonblocking) setnonblocking = nullptr;
  decltype(&::PQsendQuery) sendQuery = nullptr;
  decltype(&::PQflush) flush = nullptr;
  decltype(&::PQconsumeInput) consumeInput = nullptr;
  decltype(&::PQisBusy) isBusy = nullptr;
  decltype(&::PQgetResult) getResult = nullptr;
  decltype(&::PQresultStatus) resultStatus = nullptr;
  decltype(&::PQresultErrorMessage) resultErrorMessage = nullptr;
  decltype(&::PQntuples) ntuples = nullptr;
  decltype(&::PQnfields) nfields = nullptr;
  decltype(&::PQgetisnull) getisnull = nullptr;
  decltype(&::PQgetvalue) getvalue = nullptr;
  decltype(&::PQclear) clear = nullptr;
  decltype(&::PQlibVersion) libVersion = nullptr;
};

// Loads `soname` and fills the table, or fails with "libpq 로드 실패: <the
// loader's reason>". Cheap once the library is in: the loader only counts a
// reference.
Result<Libpq> loadLibpq(const char* soname);

// PQlibVersion's number as its releases are named: "15.18" from 150018,
// "9.6.24" from 90624 (three parts before version 10).
std::string libpqVersionText(int number);

}  // namespace verdanth::platform
