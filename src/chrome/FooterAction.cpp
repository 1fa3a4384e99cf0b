/*
 * Passes the footer's own scene object to the shared renderer switch.
 */
#include "chrome/FooterAction.h"

#include "chrome/PanelVisibility.h"

void FooterAction::SetVisible(bool status) { SetPanelRenderersEnabled(sceneObject(), status); }
