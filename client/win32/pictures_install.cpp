// Plugs pictures into the portable units' seams: the composer's paste, the
// capture button and its overlay, the clipboard copy, and the image cache.
#include "pictures_install.h"

#include "client/mainwin.h"
#include "client/shell.h"
#include "client/thumbs.h"
#include "clipboard_win.h"
#include "snip_win.h"

namespace vorlek {

void installPictures() {
    mainHooks.pasteImage = pasteImage;
    shell.copyText = copyText;
    installSnipWindow();
    installThumbs();
}

}  // namespace vorlek
