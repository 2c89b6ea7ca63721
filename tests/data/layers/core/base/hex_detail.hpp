#pragma once
// Private to the library.
