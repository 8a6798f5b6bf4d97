#pragma once

// The application style sheet, one UTF-8 text.
const char *styleSheetText();
