// Shared by the fuzz targets: a box sink that drops every report (the
// parsers report each bad packet), installed once.
#pragma once

namespace fuzzsink {
// Installs the dropping sink on first call.
void Install();
} // namespace fuzzsink
