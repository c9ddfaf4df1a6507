#include "internal/platform/sql/libpq_api.h"

#include <array>

#include "internal/platform/os/dynlib.h"

namespace verdanth::platform {
namespace {

template <typename Fn>
SymbolSlot slot(const char* name, Fn*& function) {
  return SymbolSlot{name, reinterpret_cast<void**>(&function)};
}

}  // namespace

Result<Libpq> loadLibpq(const char* soname) {
  Libpq pq;
  const std::array symbols{
      slot("PQconninfoParse", pq.conninfoParse),
      slot("PQconndefaults", pq.conndefaults),
      slot("PQconninfoFree", pq.conninfoFree),
      slot("PQfreemem", pq.freemem),
      slot("PQconnectStartParams", pq.connectStartParams),
      slot("PQconnectPoll", pq.connectPoll),
      slot("PQstatus", pq.status),
      slot("PQsocket", pq.socket),
      slot("PQerrorMessage", pq.errorMessage),
      slot("PQfinish", pq.finish),
      slot("PQsetnonblocking", pq.setnonblocking),
      slot("PQsendQuery", pq.sendQuery),
      slot("PQflush", pq.flush),
      slot("PQconsumeInput", pq.consumeInput),
      slot("PQisBusy", pq.isBusy),
      slot("PQgetResult", pq.getResult),
      slot("PQresultStatus", pq.resultStatus),
      slot("PQresultErrorMessage", pq.resultErrorMessage),
      slot("PQntuples", pq.ntuples),
      slot("PQnfields", pq.nfields),
      slot("PQgetisnull", pq.getisnull),
      slot("PQgetvalue", pq.getvalue),
      slot("PQclear", pq.clear),
      slot("PQlibVersion", pq.libVersion),
  };
  if (auto loaded = loadLibrary(soname, "libpq", symbols); !loaded) return std::unexpected(loaded.error());
  return pq;
}

std::string libpqVersionText(int number) {
  if (number >= 100000) return std::to_string(number / 10000) + "." + std::to_string(number % 10000);
  return std::to_string(number / 10000) + "." + std::to_string(number / 100 % 100) + "." + std::to_string(number % 100);
}

}  // namespace verdanth::platform
