/*
 * Ties BEGIN, COMMIT and ROLLBACK to an object's lifetime, with a non-null connection pointer
 * marking the transaction that still has to be ended.
 */
#include "sqlcipher/transaction.hpp"

#include <utility>

namespace qbh::sqlcipher {

Result<Transaction> Transaction::begin(Connection& connection, TransactionKind kind) {
  const char* statement = kind == TransactionKind::immediate ? "BEGIN IMMEDIATE" : "BEGIN";
  if (auto begun = connection.execute_script(statement); !begun) return std::move(begun).take_error();
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  if (connection_ != nullptr) (void)connection_->execute_script("ROLLBACK");
}

Result<void> Transaction::commit() {
  // Cleared before COMMIT runs, so the destructor adds no ROLLBACK of its own whatever the
  // outcome. A second commit, or one on a moved-from object, finds null and succeeds without
  // running anything.
  Connection* connection = std::exchange(connection_, nullptr);
  if (connection == nullptr) return success();
  if (auto committed = connection->execute_script("COMMIT"); !committed) {
    // A failed COMMIT can leave the transaction open; it must not stay open on a pooled connection.
    (void)connection->execute_script("ROLLBACK");
    return committed;
  }
  return success();
}

}  // namespace qbh::sqlcipher
