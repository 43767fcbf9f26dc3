/*
 * Keeps one prepared SQLite statement that is bound, stepped and read many times over. Each step
 * sets a flag, and the next bind then resets the statement first, since SQLite refuses to bind to
 * one that is still running. A reset drops the old bindings too, so each run has to bind its
 * parameters anew.
 */
#include "Sqlite.h"

namespace listens {

Statement::~Statement()
{
	sqlite3_finalize(fStatement);
}

int Statement::Prepare(sqlite3* db, const char* sql, std::string* why)
{
	sqlite3_finalize(fStatement);
	fStatement = nullptr;
	int result = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &fStatement, nullptr);
	if (result != SQLITE_OK)
		*why = sqlite3_errmsg(db);
	return result;
}

void Statement::_ResetIfStepped()
{
	if (fStepped)
		Reset();
}

void Statement::Bind(int index, int64_t value)
{
	_ResetIfStepped();
	sqlite3_bind_int64(fStatement, index, value);
}

void Statement::Bind(int index, const std::string& text)
{
	_ResetIfStepped();
	sqlite3_bind_text(fStatement, index, text.data(), static_cast<int>(text.size()),
		SQLITE_TRANSIENT);
}

void Statement::BindNull(int index)
{
	_ResetIfStepped();
	sqlite3_bind_null(fStatement, index);
}

int Statement::Step()
{
	fStepped = true;
	return sqlite3_step(fStatement);
}

void Statement::Reset()
{
	sqlite3_reset(fStatement);
	sqlite3_clear_bindings(fStatement);
	fStepped = false;
}

int64_t Statement::Integer(int column) const
{
	return sqlite3_column_int64(fStatement, column);
}

bool Statement::IsNull(int column) const
{
	return sqlite3_column_type(fStatement, column) == SQLITE_NULL;
}

std::string Statement::Text(int column) const
{
	const unsigned char* text = sqlite3_column_text(fStatement, column);
	if (text == nullptr)
		return "";
	// Taking the length from SQLite keeps text with a NUL inside whole. It is asked for after the
	// text, as fetching the text may convert the value.
	return std::string(reinterpret_cast<const char*>(text),
		static_cast<size_t>(sqlite3_column_bytes(fStatement, column)));
}

} // namespace listens
