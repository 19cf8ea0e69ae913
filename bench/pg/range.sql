\set a random(1, :scale - :scale / 100)
\set b :a + :scale / 100
select count(*), sum(x) from fresh where v between :a and :b;
