#pragma once
// A transaction on one connection that rolls back unless committed, so an error return anywhere in
// a multi-statement write leaves the database as it was.
#include "core/result.hpp"
#include "sqlcipher/connection.hpp"

namespace qbh::sqlcipher {

enum class TransactionKind {
  deferred,
  // Takes the write lock at the start: a read-modify-write inside sees no change by anyone else.
  immediate,
};

class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection, TransactionKind kind = TransactionKind::deferred);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

}  // namespace qbh::sqlcipher
