#pragma once

// Message codes of the application kit.

#include <support/SupportDefs.h>

enum {
	B_ABOUT_REQUESTED = '_ABR',
	B_APP_ACTIVATED = '_ACT',
	B_ARGV_RECEIVED = '_ARG',
	B_CANCEL = '_CNC',
	B_QUIT_REQUESTED = '_QRQ',
	B_READY_TO_RUN = '_RTR',
	B_REFS_RECEIVED = '_RRC',
	B_SILENT_RELAUNCH = 'AREL',
	B_SIMPLE_DATA = 'DATA',
	B_PULSE = '_PUL',

	// A synchronous request was destroyed without an answer.
	B_NO_REPLY = '_NRP',
	B_REPLY = 'RPLY',
	// No handler understood a scripting request.
	B_MESSAGE_NOT_UNDERSTOOD = '_MNU',

	B_SET_PROPERTY = 'PSET',
	B_GET_PROPERTY = 'PGET',
	B_CREATE_PROPERTY = 'PCRT',
	B_DELETE_PROPERTY = 'PDEL',
	B_COUNT_PROPERTIES = 'PCNT',
	B_EXECUTE_PROPERTY = 'PEXE',
	B_GET_SUPPORTED_SUITES = 'SUIT',
};

// Specifier forms.
enum {
	B_NO_SPECIFIER = 0,
	B_DIRECT_SPECIFIER = 1,
	B_INDEX_SPECIFIER,
	B_REVERSE_INDEX_SPECIFIER,
	B_RANGE_SPECIFIER,
	B_REVERSE_RANGE_SPECIFIER,
	B_NAME_SPECIFIER,
	B_ID_SPECIFIER,

	B_SPECIFIERS_END = 128,
};
