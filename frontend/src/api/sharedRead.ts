// A read that callers asking at the same moment share: while a read of the same key is on its way, a second
// caller gets its answer instead of a call of its own. A page's parts that open together (the task rows of a
// chapter, its films) each ask for the same listing; the answer is as fresh as separate calls would give.
// Answers are shared objects: callers must not change them.
export function sharedRead<K extends string | number, T>(read: (key: K) => Promise<T>): (key: K) => Promise<T> {
  const onTheWay = new Map<K, Promise<T>>();
  return (key) => {
    const was = onTheWay.get(key);
    if (was) return was;
    const p = read(key);
    onTheWay.set(key, p);
    const done = () => {
      if (onTheWay.get(key) === p) onTheWay.delete(key);
    };
    p.then(done, done);
    return p;
  };
}
