// The network indicator: follows the browser's online and offline events; sync runs set it too.
import { useLayoutEffect, useState } from 'preact/hooks';

import type { NetworkStatus } from '../core/types';
import { statusByConnection } from './connection';

export function useNetworkStatus(): [NetworkStatus, (status: NetworkStatus) => void] {
  const [networkStatus, setNetworkStatus] = useState<NetworkStatus>(statusByConnection);
  useLayoutEffect(() => {
    const goOnline = () => setNetworkStatus('online');
    const goOffline = () => setNetworkStatus('offline');
    window.addEventListener('online', goOnline);
    window.addEventListener('offline', goOffline);
    return () => {
      window.removeEventListener('online', goOnline);
      window.removeEventListener('offline', goOffline);
    };
  }, []);
  return [networkStatus, setNetworkStatus];
}
