#pragma once

// A thin hold on SQLite's C API: a prepared statement that resets itself,
// and the plain words for a result code. Nothing throws.
// Thread rule: one thread at a time per connection.

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace listens {

class Statement {
public:
	Statement() = default;
	~Statement();
	Statement(const Statement&) = delete;
	Statement& operator=(const Statement&) = delete;

	// SQLITE_OK, or the error with the database's message in `why`.
	int Prepare(sqlite3* db, const char* sql, std::string* why);
	bool Ready() const { return fStatement != nullptr; }

	// Binds parameter `index` (from 1); a statement is reset before its
	// first bind after a step.
	void Bind(int index, int64_t value);
	void Bind(int index, const std::string& text);
	void BindNull(int index);

	// SQLITE_ROW, SQLITE_DONE or an error.
	int Step();
	void Reset();

	int64_t Integer(int column) const;
	bool IsNull(int column) const;
	std::string Text(int column) const;

private:
	void _ResetIfStepped();

	sqlite3_stmt* fStatement = nullptr;
	bool fStepped = false;
};

} // namespace listens
