// How much of a camera's stream has to be decoded into pictures, from nothing to every picture.
// A stream that is only copied into its recording needs none; a small preview of a large picture
// makes do with the key pictures. Ordered: the most any user of the pictures asks for counts.
#pragma once

enum class PictureNeed { None = 0, KeyFrames = 1, All = 2 };
