'use strict';
// The MQTT topics of the remote-control tree that the display and the key remote read.

const REMOTE = 'Norvale/Controller/remote_control/v4';

module.exports = {
  REMOTE,
  COMMAND: `${REMOTE}/Control/command`,
  CONNECTED: `${REMOTE}/connected`,
  AVAILABLE: `${REMOTE}/roon/Zones/available`,
  CORE: `${REMOTE}/roon/Roon`,
  REMOTE_CONTROL_ZONE: 'Norvale/Settings/v2/remote_control_zone',
  Zone(zoneId, property) {
    return `${REMOTE}/roon/Zones/${zoneId}/${property}`;
  },
};
