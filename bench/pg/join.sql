select s.cat, count(*), sum(t.val) from t1m t join t100k s on t.ref = s.id group by s.cat;
