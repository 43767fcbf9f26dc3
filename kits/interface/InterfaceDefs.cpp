/*
 * Maps colour constants to fixed opaque colours, given in red, green, blue, alpha order. There is
 * no stored state and nothing to set up, so a constant gives the same answer at any time.
 */
#include <interface/InterfaceDefs.h>

rgb_color ui_color(color_which which)
{
	switch (which) {
		case B_PANEL_BACKGROUND_COLOR:
		case B_MENU_BACKGROUND_COLOR:
			return {216, 216, 216, 255};
		case B_WINDOW_TAB_COLOR:
			return {255, 203, 0, 255};
		case B_KEYBOARD_NAVIGATION_COLOR:
			return {0, 0, 229, 255};
		case B_DESKTOP_COLOR:
			return {51, 102, 152, 255};
		case B_MENU_SELECTION_BACKGROUND_COLOR:
			return {115, 120, 184, 255};
		case B_MENU_ITEM_TEXT_COLOR:
		case B_PANEL_TEXT_COLOR:
		case B_DOCUMENT_TEXT_COLOR:
		case B_CONTROL_TEXT_COLOR:
		case B_TOOLTIP_TEXT_COLOR:
			return {0, 0, 0, 255};
		case B_MENU_SELECTED_ITEM_TEXT_COLOR:
		case B_DOCUMENT_BACKGROUND_COLOR:
		case B_CONTROL_BACKGROUND_COLOR:
		case B_SHINE_COLOR:
			return {255, 255, 255, 255};
		case B_MENU_SELECTED_BORDER_COLOR:
		case B_CONTROL_BORDER_COLOR:
			return {0, 0, 0, 255};
		case B_CONTROL_HIGHLIGHT_COLOR:
		case B_NAVIGATION_BASE_COLOR:
			return {0, 0, 229, 255};
		case B_NAVIGATION_PULSE_COLOR:
			return {0, 0, 0, 255};
		case B_SHADOW_COLOR:
			return {0, 0, 0, 255};
		case B_TOOLTIP_BACKGROUND_COLOR:
			return {255, 255, 216, 255};
		case B_SUCCESS_COLOR:
			return {0, 255, 0, 255};
		case B_FAILURE_COLOR:
			return {255, 0, 0, 255};
	}
	// Reached only by a value without a case above. It gets opaque black, which several cases
	// return too, so a caller cannot tell an unknown constant from those.
	return {0, 0, 0, 255};
}
