#pragma once

namespace vorlek {

// Start-up, before the main window exists: the paste, the snip tool, the
// clipboard copy and the image cache (paintThumb, findImage,
// forgetLoadingThumbs, gotImage).
void installPictures();

}  // namespace vorlek
